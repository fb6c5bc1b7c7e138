#pragma once
// Visitors over run-time expressions and variables.
//
// `Expression::accept` drives an `ExpressionVisitor`: composite nodes hand the
// visitor to their operands first and then call the node's own operation
// (post-order); a variable calls the operation of its kind through
// `Variable::acceptVariableVisitor`. The per-kind variable operations default
// to the generic `VariableVisitor::visitVariable`; the expression operations
// default to doing nothing, so a visitor overrides only what it records.

class Variable;
class ConstantVariable;
class ConstantFPVariable;
class StateVariable;
class StateBitVariable;
class FPVariable;
class StateMetaVariable;
class StateMetaBitVariable;
class SystemMetaFPVariable;
class SystemMetaVariable;
class LocationVariable;
class ClockVariable;

class Product;
class CommaExpression;
class Constant;
class NotExpression;
class DeadlockExpr;
class NotDeadlockExpr;
class ClockExpr;
class AndExpr;
class OrExpr;
class SumExpr;
class SimpleConstraintExpr;
class ClockSupExpr;
class ClockInfExpr;
class DoubleClockExpr;
class ProgramExpression;

/** Visitor over the eleven variable kinds. */
class VariableVisitor
{
public:
    virtual ~VariableVisitor() = default;

    /** Generic operation; every per-kind default ends here. */
    virtual void visitVariable(Variable& variable) = 0;
    virtual void visitConstantVariable(ConstantVariable& variable);
    virtual void visitConstantFPVariable(ConstantFPVariable& variable);
    virtual void visitStateVariable(StateVariable& variable);
    virtual void visitStateBitVariable(StateBitVariable& variable);
    virtual void visitFPVariable(FPVariable& variable);
    virtual void visitStateMetaVariable(StateMetaVariable& variable);
    virtual void visitStateMetaBitVariable(StateMetaBitVariable& variable);
    virtual void visitSystemMetaFPVariable(SystemMetaFPVariable& variable);
    virtual void visitSystemMetaVariable(SystemMetaVariable& variable);
    virtual void visitLocationVariable(LocationVariable& variable);
    virtual void visitClockVariable(ClockVariable& variable);
};

/** Visitor over run-time expressions; every operation does nothing by default.
 * `ClockInfExpr` nodes reach visitClockSupExpr; implementations give
 * visitClockInfExpr the same behaviour. */
class ExpressionVisitor : public VariableVisitor
{
public:
    virtual void visitProduct(Product& expr);
    virtual void visitCommaExpression(CommaExpression& expr);
    virtual void visitConstant(Constant& expr);
    virtual void visitNotExpression(NotExpression& expr);
    virtual void visitDeadlockExpr(DeadlockExpr& expr);
    virtual void visitNotDeadlockExpr(NotDeadlockExpr& expr);
    virtual void visitClockExpr(ClockExpr& expr);
    virtual void visitAndExpr(AndExpr& expr);
    virtual void visitOrExpr(OrExpr& expr);
    virtual void visitSumExpr(SumExpr& expr);
    virtual void visitSimpleConstraintExpr(SimpleConstraintExpr& expr);
    virtual void visitClockSupExpr(ClockSupExpr& expr);
    virtual void visitClockInfExpr(ClockInfExpr& expr);
    virtual void visitDoubleClockExpr(DoubleClockExpr& expr);
    virtual void visitProgramExpression(ProgramExpression& expr);
};
