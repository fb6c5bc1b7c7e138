// Statements of function bodies: conditions, assertions, loops, local
// declarations and returned values.

#include "qova/checking/type_checker.h"

namespace QOVA {

namespace {

/** Hands a (possibly absent) sub-statement the checker. */
void visitSub(Statement* statement, TypeChecker& checker)
{
    // The accept call dispatches back to the matching visit method, so nested statements are
    // checked by recursion. An if without an else hands a null pointer here and is simply passed
    // over.
    if (statement != nullptr) statement->accept(&checker);
}

}  // namespace

bool TypeChecker::checkCondition(const expression_t& expr)
{
    // With a clock x, the comparison x < 3 passes as a constraint, while x alone, a double or a
    // void call is refused.
    if (isIntegral(expr) || isConstraint(expr)) return true;
    handleError(expr, "$Boolean_expected");
    return false;
}

int32_t TypeChecker::visitExprStatement(ExprStatement* stat)
{
    checkAssignmentExpression(stat->expression);
    return 0;
}

int32_t TypeChecker::visitAssertStatement(AssertStatement* stat)
{
    // Side effects are asked about only once typing has succeeded, so an ill-typed assertion gets
    // no second report. The type itself is not tested: asserting a bare double passes.
    if (checkExpression(stat->expression) && stat->expression.changesAnyVariable())
        handleError(stat->expression, "$Assertion_must_be_side-effect_free");
    return 0;
}

int32_t TypeChecker::visitForStatement(ForStatement* stat)
{
    checkAssignmentExpression(stat->init);
    // checkCondition relies on the type that checkExpression leaves behind, so it runs only after
    // success. The step and the body are checked either way.
    if (checkExpression(stat->condition)) checkCondition(stat->condition);
    checkAssignmentExpression(stat->step);
    visitSub(stat->body.get(), *this);
    return 0;
}

int32_t TypeChecker::visitIterationStatement(IterationStatement* stat)
{
    const type_t type = stat->symbol.getType();
    checkDeclaredType(type, false, false);
    // A plain int passes because it carries its default range, while const int has none and is
    // refused. Both errors are placed at the type rather than at the loop variable.
    if (type.is(SCALAR) || type.is(INT)) {
        if (!type.is(RANGE)) handleError(type, "$Range_expected");
    } else {
        handleError(type, "$Scalar_set_or_integer_expected");
    }
    visitSub(stat->body.get(), *this);
    return 0;
}

int32_t TypeChecker::visitWhileStatement(WhileStatement* stat)
{
    if (checkExpression(stat->condition)) checkCondition(stat->condition);
    visitSub(stat->body.get(), *this);
    return 0;
}

int32_t TypeChecker::visitDoWhileStatement(DoWhileStatement* stat)
{
    // The condition is checked first although it runs after the body.
    if (checkExpression(stat->condition)) checkCondition(stat->condition);
    visitSub(stat->body.get(), *this);
    return 0;
}

int32_t TypeChecker::visitBlockStatement(BlockStatement* stat)
{
    // Declarations come before the statements, so each initialiser has its checked form by the
    // time the statements are visited.
    for (symbol_t& symbol : stat->frame) {
        const type_t type = symbol.getType();
        checkDeclaredType(type, false, false);
        // The cast is unchecked: a symbol in a block frame must carry either a variable_t or null
        // as its data.
        auto* variable = static_cast<variable_t*>(symbol.getData());
        if (variable == nullptr || variable->init.empty()) continue;
        if (!checkExpression(variable->init)) continue;
        // Only a well-typed initialiser without side effects is rewritten; after an error the
        // variable keeps the expression as it was written.
        if (variable->init.changesAnyVariable())
            handleError(variable->init, "$Initialiser_must_be_side-effect_free");
        else
            variable->init = matchInitialiser(type, variable->init);
    }
    for (const StatementPtr& statement : stat->statements) visitSub(statement.get(), *this);
    return 0;
}

int32_t TypeChecker::visitIfStatement(IfStatement* stat)
{
    if (checkExpression(stat->condition)) checkCondition(stat->condition);
    visitSub(stat->thenStatement.get(), *this);
    visitSub(stat->elseStatement.get(), *this);
    return 0;
}

int32_t TypeChecker::visitReturnStatement(ReturnStatement* stat)
{
    // A bare return is accepted without looking at the declared type.
    if (stat->value.empty()) return 0;
    checkExpression(stat->value);
    // Outside a function (no current function) there is no declared type to
    // check the value against.
    if (currentFunction != nullptr) {
        // Element 0 of the function type is the return type. The value is tested like an argument
        // passed to a parameter of that type, so returning 1.5 from an int function reports
        // $Incompatible_argument.
        const type_t type = currentFunction->uid.getType();
        if (type.size() > 0) checkParameterCompatible(type[0], stat->value);
    }
    return 0;
}

}  // namespace QOVA
