/*
 * Walks statement trees by double dispatch: accept on a statement calls back the visit method for
 * its class, which in turn calls accept on the nested statements. The base walk passes results
 * upwards, while the expression walk works through visitExpression and its side effects. The three
 * collectors plug into that hook and add to containers owned by their callers, so repeated walks
 * with one collector accumulate.
 */
#include "qova/document/statement_visitor.h"

namespace QOVA {

// ---- AbstractStatementVisitor ---------------------------------------------

int32_t AbstractStatementVisitor::visitStatement(Statement*)
{
    // Overriding this one method is enough to see the empty, expression, assert, break, continue
    // and return statements of a tree.
    return 0;
}

int32_t AbstractStatementVisitor::visitEmptyStatement(EmptyStatement* stat)
{
    return visitStatement(stat);
}

int32_t AbstractStatementVisitor::visitExprStatement(ExprStatement* stat)
{
    return visitStatement(stat);
}

int32_t AbstractStatementVisitor::visitAssertStatement(AssertStatement* stat)
{
    return visitStatement(stat);
}

// Only the body is visited; the init, condition and step expressions are left to
// ExpressionVisitor. The body must be set, as it is dereferenced without a test.
int32_t AbstractStatementVisitor::visitForStatement(ForStatement* stat)
{
    return stat->body->accept(this);
}

// ExpressionVisitor inherits this method unchanged, so for an iteration it receives the
// expressions of the body and nothing for the range.
int32_t AbstractStatementVisitor::visitIterationStatement(IterationStatement* stat)
{
    return stat->body->accept(this);
}

int32_t AbstractStatementVisitor::visitWhileStatement(WhileStatement* stat)
{
    return stat->body->accept(this);
}

int32_t AbstractStatementVisitor::visitDoWhileStatement(DoWhileStatement* stat)
{
    return stat->body->accept(this);
}

int32_t AbstractStatementVisitor::visitBlockStatement(BlockStatement* stat)
{
    // Each statement overwrites the result of the one before. A visitor that has to combine
    // results must override this method.
    int32_t result = 0;
    for (auto& s : *stat)
        result = s->accept(this);
    return result;
}

int32_t AbstractStatementVisitor::visitSwitchStatement(SwitchStatement* stat)
{
    // A virtual call: a subclass that overrides visitBlockStatement also receives switches, cases
    // and defaults through it.
    return visitBlockStatement(stat);
}

int32_t AbstractStatementVisitor::visitCaseStatement(CaseStatement* stat)
{
    return visitBlockStatement(stat);
}

int32_t AbstractStatementVisitor::visitDefaultStatement(DefaultStatement* stat)
{
    return visitBlockStatement(stat);
}

int32_t AbstractStatementVisitor::visitIfStatement(IfStatement* stat)
{
    int32_t result = stat->thenStatement->accept(this);
    if (stat->elseStatement)
        result = stat->elseStatement->accept(this);
    return result;
}

int32_t AbstractStatementVisitor::visitBreakStatement(BreakStatement* stat)
{
    return visitStatement(stat);
}

int32_t AbstractStatementVisitor::visitContinueStatement(ContinueStatement* stat)
{
    return visitStatement(stat);
}

int32_t AbstractStatementVisitor::visitReturnStatement(ReturnStatement* stat)
{
    return visitStatement(stat);
}

// ---- ExpressionVisitor ------------------------------------------------------

int32_t ExpressionVisitor::visitExprStatement(ExprStatement* stat)
{
    // Does not go on to visitStatement, so in an ExpressionVisitor that fallback is reached only
    // by empty, break and continue statements.
    visitExpression(stat->expression);
    return 0;
}

int32_t ExpressionVisitor::visitAssertStatement(AssertStatement* stat)
{
    visitExpression(stat->expression);
    return 0;
}

int32_t ExpressionVisitor::visitForStatement(ForStatement* stat)
{
    // The step is handed over before the body, although it runs after it. Order matters to a
    // visitor that records a sequence, not to one that fills a set.
    visitExpression(stat->init);
    visitExpression(stat->condition);
    visitExpression(stat->step);
    return stat->body->accept(this);
}

int32_t ExpressionVisitor::visitWhileStatement(WhileStatement* stat)
{
    visitExpression(stat->condition);
    return stat->body->accept(this);
}

int32_t ExpressionVisitor::visitDoWhileStatement(DoWhileStatement* stat)
{
    // The condition comes before the body here as well, in contrast to execution order; the tests
    // pin this.
    visitExpression(stat->condition);
    return stat->body->accept(this);
}

int32_t ExpressionVisitor::visitBlockStatement(BlockStatement* stat)
{
    // The initialisers of the block's variables come first: symbols with a
    // declared object are the block's variables (parameters carry none).
    frame_t& frame = stat->frame;
    // The size is read once, so symbols added to the frame during the walk are not visited.
    for (int32_t i = 0, n = static_cast<int32_t>(frame.getSize()); i < n; ++i) {
        // The cast is unchecked: non-null user data in a block's frame has to point to a
        // variable_t. A variable without an initialiser still produces a call, with an empty
        // expression.
        if (void* data = frame[i].getData())
            visitExpression(static_cast<variable_t*>(data)->init);
    }
    // Results of nested statements are dropped.
    for (auto& s : *stat)
        s->accept(this);
    return 0;
}

int32_t ExpressionVisitor::visitSwitchStatement(SwitchStatement* stat)
{
    visitExpression(stat->condition);
    // Goes through the block visit, so initialisers of variables in the switch's own frame follow
    // the condition and precede the cases.
    return visitBlockStatement(stat);
}

int32_t ExpressionVisitor::visitCaseStatement(CaseStatement* stat)
{
    visitExpression(stat->condition);
    return visitBlockStatement(stat);
}

int32_t ExpressionVisitor::visitDefaultStatement(DefaultStatement* stat)
{
    return visitBlockStatement(stat);
}

int32_t ExpressionVisitor::visitIfStatement(IfStatement* stat)
{
    visitExpression(stat->condition);
    stat->thenStatement->accept(this);
    if (stat->elseStatement)
        stat->elseStatement->accept(this);
    return 0;
}

int32_t ExpressionVisitor::visitReturnStatement(ReturnStatement* stat)
{
    // A return without a value hands over an empty expression, so implementations of
    // visitExpression must accept one.
    visitExpression(stat->value);
    return 0;
}

// ---- collectors -------------------------------------------------------------

void CollectChangesVisitor::visitExpression(expression_t expr)
{
    // Skips the empty handles that come from bare returns and from variables without an
    // initialiser.
    if (!expr.empty())
        expr.collectPossibleWrites(changes);
}

void CollectDependenciesVisitor::visitExpression(expression_t expr)
{
    if (!expr.empty())
        expr.collectPossibleReads(dependencies, false);
}

void CollectDynamicExpressions::visitExpression(expression_t expr)
{
    // The whole expression is appended once, however many dynamic parts it holds. The list keeps
    // visiting order and does not merge duplicates.
    if (!expr.empty() && (expr.isDynamic() || expr.hasDynamicSub()))
        expressions.push_back(expr);
}

}  // namespace QOVA
