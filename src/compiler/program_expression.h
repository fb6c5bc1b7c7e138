#pragma once
// Compiled code as a run-time expression.
//
// Program::makeExpression turns the code at a start address into an
// Expression: `push v; halt` becomes the process-wide shared Constant of v,
// `doublePush d; doubleRet; halt` the shared DoubleConstant of d, `lid v; halt`
// the System's Variable v itself; any other code becomes a BytecodeExpression,
// which runs the code on evaluation and carries the variable-table intervals
// the code may read and write.

#include "compiler/program.h"
#include "model/expr/program_expression.h"

#include <memory>
#include <vector>

class BytecodeExpression : public ProgramExpression
{
public:
    /** Code of program from start; reads and writes are the variable-table
     * intervals it may read and assign. */
    BytecodeExpression(Program* program, int32_t start, const std::vector<Program::Interval>& reads,
                       const std::vector<Program::Interval>& writes);

    /** Runs the code and answers its int result; a failure of the run is
     * rethrown with the trace index of the context's symbolic state. */
    int32_t evaluate(EvaluationContext& context) override;
    /** True when the code reads no variable, writes none and does nothing else
     * whose result depends on the state or on chance (locations, clocks,
     * random draws, calls, dynamic processes). */
    bool isConstant() const override;
    /** The code as Program::printFunction writes it. */
    std::ostream& print(std::ostream& out) const override;

    Program* getProgram() const noexcept { return program; }
    int32_t getStart() const noexcept { return start; }

private:
    Program* program;     ///< holds the code; not owned
    int32_t start;        ///< address where evaluation starts
    bool selfContained;   ///< no instruction reachable from start depends on more than its operands
};

/** The shared Constant of value (one object per value for the whole process). */
std::shared_ptr<Expression> sharedConstant(int32_t value);
/** The shared DoubleConstant of value; values are told apart by bit pattern, so
 * -0.0 and 0.0 (and NaNs of different payloads) get distinct objects. */
std::shared_ptr<Expression> sharedDoubleConstant(double value);
