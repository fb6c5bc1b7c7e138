/*
 * Gives the statement classes their double dispatch, along with the teardown, pop and return
 * analysis of blocks and if statements. A visitor calls accept on a base pointer, the virtual call
 * picks the class, and the visitor's result goes back unchanged. No accept here descends into
 * nested statements. ExternalBlockStatement declares no accept, so visitors receive it through
 * visitBlockStatement.
 */
#include "qova/document/statement.h"

#include "qova/document/statement_visitor.h"

namespace QOVA {

int32_t EmptyStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitEmptyStatement(this);
}

int32_t ExprStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitExprStatement(this);
}

int32_t AssertStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitAssertStatement(this);
}

int32_t ForStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitForStatement(this);
}

int32_t IterationStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitIterationStatement(this);
}

int32_t WhileStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitWhileStatement(this);
}

int32_t DoWhileStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitDoWhileStatement(this);
}

BlockStatement::~BlockStatement()
{
    // The scope handle first, then the statements in source order; the
    // declarations part goes with the base.
    frame = frame_t();
    // Resetting in a loop fixes the order, which the vector's own destructor leaves unspecified.
    for (auto& s : statements)
        s.reset();
}

int32_t BlockStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitBlockStatement(this);
}

bool BlockStatement::returns()
{
    // Only the last statement counts: statements after a return would be dead.
    return !statements.empty() && statements.back()->returns();
}

StatementPtr BlockStatement::pop()
{
    // Moving out first leaves a null slot, so pop_back deletes nothing.
    StatementPtr last = std::move(statements.back());
    statements.pop_back();
    return last;
}

int32_t SwitchStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitSwitchStatement(this);
}

int32_t CaseStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitCaseStatement(this);
}

int32_t DefaultStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitDefaultStatement(this);
}

IfStatement::~IfStatement()
{
    // The else branch goes before the then branch; the condition is released last, with the
    // members.
    elseStatement.reset();
    thenStatement.reset();
}

int32_t IfStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitIfStatement(this);
}

bool IfStatement::returns()
{
    // A missing else lets control fall through, so the answer is false; thenStatement must not be
    // null.
    return thenStatement->returns() && elseStatement && elseStatement->returns();
}

int32_t BreakStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitBreakStatement(this);
}

int32_t ContinueStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitContinueStatement(this);
}

int32_t ReturnStatement::accept(StatementVisitor* visitor)
{
    return visitor->visitReturnStatement(this);
}

}  // namespace QOVA
