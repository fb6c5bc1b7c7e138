/*
 * Dispatches an expression visitor to its program expression operation, nothing more.
 */
#include "model/expr/program_expression.h"

#include "model/expr/expression_visitor.h"

void ProgramExpression::accept(ExpressionVisitor& visitor) { visitor.visitProgramExpression(*this); }
