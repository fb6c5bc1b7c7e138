#pragma once
// ProgramExpression: a trivial expression that runs compiled bytecode. The
// bytecode machine defines evaluation, constancy and printing; this base keeps
// what the analyses read: the variable-table indices its code may read and may
// write (both filled by the model compiler when it compiles the code).
// Negation wraps it in a NotExpression; accept calls only
// ExpressionVisitor::visitProgramExpression.

#include "model/expr/expression.h"
#include "model/network/interval_set.h"

class ProgramExpression : public TrivialExpression
{
public:
    /** Calls visitProgramExpression with this expression; visits nothing else. */
    void accept(ExpressionVisitor& visitor) override;

    const IntervalSet& getReads() const noexcept { return reads; }
    const IntervalSet& getWrites() const noexcept { return writes; }

    IntervalSet reads;   ///< variable-table indices the code may read
    IntervalSet writes;  ///< variable-table indices the code may write
};
