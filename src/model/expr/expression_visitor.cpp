/*
 * Supplies the default behaviour of both visitor classes, so a concrete visitor overrides only the
 * operations it cares about. Variable operations funnel into visitVariable, which stays pure
 * virtual and must be implemented, while expression operations ignore their node.
 */
#include "model/expr/expression_visitor.h"

#include "model/expr/variable.h"

// Passing the argument on as a Variable reference needs the complete derived class, which is why
// the variable header is included. An override of one kind replaces this forwarding, so
// visitVariable no longer sees that kind unless the override calls it.
void VariableVisitor::visitConstantVariable(ConstantVariable& variable) { visitVariable(variable); }
void VariableVisitor::visitConstantFPVariable(ConstantFPVariable& variable) { visitVariable(variable); }
void VariableVisitor::visitStateVariable(StateVariable& variable) { visitVariable(variable); }
void VariableVisitor::visitStateBitVariable(StateBitVariable& variable) { visitVariable(variable); }
void VariableVisitor::visitFPVariable(FPVariable& variable) { visitVariable(variable); }
void VariableVisitor::visitStateMetaVariable(StateMetaVariable& variable) { visitVariable(variable); }
void VariableVisitor::visitStateMetaBitVariable(StateMetaBitVariable& variable) { visitVariable(variable); }
void VariableVisitor::visitSystemMetaFPVariable(SystemMetaFPVariable& variable) { visitVariable(variable); }
void VariableVisitor::visitSystemMetaVariable(SystemMetaVariable& variable) { visitVariable(variable); }
void VariableVisitor::visitLocationVariable(LocationVariable& variable) { visitVariable(variable); }
void VariableVisitor::visitClockVariable(ClockVariable& variable) { visitVariable(variable); }

// The nodes are never touched, so forward declarations of their classes are enough here.
void ExpressionVisitor::visitProduct(Product&) {}
void ExpressionVisitor::visitCommaExpression(CommaExpression&) {}
void ExpressionVisitor::visitConstant(Constant&) {}
void ExpressionVisitor::visitNotExpression(NotExpression&) {}
void ExpressionVisitor::visitDeadlockExpr(DeadlockExpr&) {}
void ExpressionVisitor::visitNotDeadlockExpr(NotDeadlockExpr&) {}
void ExpressionVisitor::visitClockExpr(ClockExpr&) {}
void ExpressionVisitor::visitAndExpr(AndExpr&) {}
void ExpressionVisitor::visitOrExpr(OrExpr&) {}
void ExpressionVisitor::visitSumExpr(SumExpr&) {}
void ExpressionVisitor::visitSimpleConstraintExpr(SimpleConstraintExpr&) {}
void ExpressionVisitor::visitClockSupExpr(ClockSupExpr&) {}
void ExpressionVisitor::visitClockInfExpr(ClockInfExpr&) {}
void ExpressionVisitor::visitDoubleClockExpr(DoubleClockExpr&) {}
void ExpressionVisitor::visitProgramExpression(ProgramExpression&) {}
