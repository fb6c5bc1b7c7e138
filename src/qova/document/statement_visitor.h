#pragma once
// Visitors of statement trees. StatementVisitor is the bare interface;
// AbstractStatementVisitor descends into nested statements and does nothing
// else; ExpressionVisitor hands every expression of the visited statements, in
// a fixed order, to one operation. The collectors compute what a function body
// may write and read, and which dynamic-process expressions it holds.

#include <cstdint>
#include <list>
#include <set>

#include "qova/document/statement.h"

namespace QOVA {

class StatementVisitor
{
public:
    virtual ~StatementVisitor() = default;
    virtual int32_t visitEmptyStatement(EmptyStatement* stat) = 0;
    virtual int32_t visitExprStatement(ExprStatement* stat) = 0;
    virtual int32_t visitAssertStatement(AssertStatement* stat) = 0;
    virtual int32_t visitForStatement(ForStatement* stat) = 0;
    virtual int32_t visitIterationStatement(IterationStatement* stat) = 0;
    virtual int32_t visitWhileStatement(WhileStatement* stat) = 0;
    virtual int32_t visitDoWhileStatement(DoWhileStatement* stat) = 0;
    /** Also receives every ExternalBlockStatement. */
    virtual int32_t visitBlockStatement(BlockStatement* stat) = 0;
    virtual int32_t visitSwitchStatement(SwitchStatement* stat) = 0;
    virtual int32_t visitCaseStatement(CaseStatement* stat) = 0;
    virtual int32_t visitDefaultStatement(DefaultStatement* stat) = 0;
    virtual int32_t visitIfStatement(IfStatement* stat) = 0;
    virtual int32_t visitBreakStatement(BreakStatement* stat) = 0;
    virtual int32_t visitContinueStatement(ContinueStatement* stat) = 0;
    virtual int32_t visitReturnStatement(ReturnStatement* stat) = 0;
};

/** Descends into nested statements; statements without nested statements go
 * to visitStatement, which does nothing. */
class AbstractStatementVisitor : public StatementVisitor
{
public:
    int32_t visitEmptyStatement(EmptyStatement* stat) override;
    int32_t visitExprStatement(ExprStatement* stat) override;
    int32_t visitAssertStatement(AssertStatement* stat) override;
    int32_t visitForStatement(ForStatement* stat) override;
    int32_t visitIterationStatement(IterationStatement* stat) override;
    int32_t visitWhileStatement(WhileStatement* stat) override;
    int32_t visitDoWhileStatement(DoWhileStatement* stat) override;
    /** Visits every statement; the last one's result, 0 for an empty block. */
    int32_t visitBlockStatement(BlockStatement* stat) override;
    int32_t visitSwitchStatement(SwitchStatement* stat) override;
    int32_t visitCaseStatement(CaseStatement* stat) override;
    int32_t visitDefaultStatement(DefaultStatement* stat) override;
    /** The else branch's result when there is one, else the then branch's. */
    int32_t visitIfStatement(IfStatement* stat) override;
    int32_t visitBreakStatement(BreakStatement* stat) override;
    int32_t visitContinueStatement(ContinueStatement* stat) override;
    int32_t visitReturnStatement(ReturnStatement* stat) override;

    /** Fallback of the statements without nested statements; returns 0. */
    virtual int32_t visitStatement(Statement* stat);
};

/** Hands every expression of the visited statements to visitExpression. */
class ExpressionVisitor : public AbstractStatementVisitor
{
public:
    int32_t visitExprStatement(ExprStatement* stat) override;
    int32_t visitAssertStatement(AssertStatement* stat) override;
    int32_t visitForStatement(ForStatement* stat) override;
    int32_t visitWhileStatement(WhileStatement* stat) override;
    int32_t visitDoWhileStatement(DoWhileStatement* stat) override;
    int32_t visitBlockStatement(BlockStatement* stat) override;
    int32_t visitSwitchStatement(SwitchStatement* stat) override;
    int32_t visitCaseStatement(CaseStatement* stat) override;
    int32_t visitDefaultStatement(DefaultStatement* stat) override;
    int32_t visitIfStatement(IfStatement* stat) override;
    int32_t visitReturnStatement(ReturnStatement* stat) override;

    /** Receives each expression as it stands (no descent into sub-expressions). */
    virtual void visitExpression(expression_t expr) = 0;
};

/** Adds every symbol the visited statements may assign. */
class CollectChangesVisitor : public ExpressionVisitor
{
public:
    explicit CollectChangesVisitor(std::set<symbol_t>& changes): changes(changes) {}

    void visitExpression(expression_t expr) override;

private:
    std::set<symbol_t>& changes;
};

/** Adds every symbol the visited statements may read. */
class CollectDependenciesVisitor : public ExpressionVisitor
{
public:
    explicit CollectDependenciesVisitor(std::set<symbol_t>& dependencies): dependencies(dependencies) {}

    void visitExpression(expression_t expr) override;

private:
    std::set<symbol_t>& dependencies;
};

/** Appends every statement-level expression that is or holds a dynamic-process expression. */
class CollectDynamicExpressions : public ExpressionVisitor
{
public:
    explicit CollectDynamicExpressions(std::list<expression_t>& expressions): expressions(expressions) {}

    void visitExpression(expression_t expr) override;

private:
    std::list<expression_t>& expressions;
};

}  // namespace QOVA
