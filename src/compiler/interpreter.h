#pragma once
// The bytecode interpreter runs Program code (Program::execute, defined in
// interpreter.cpp) against an EvaluationContext.
//
// Run state: a program counter, the integer top held outside the cells
// (`cachedTop`), the first free cell of each stack and the frame index. Dispatch
// is threaded: every handler fetches and jumps to the next opcode's handler.
//
// Safety that does not depend on the code being well formed:
// - every variable operand is checked against the System's variable table
//   (an index outside it fails, it never reaches a stray entry), and the
//   variables that clock instructions resolve must be clocks;
// - `call` checks that the stacks have room for one more activation of any
//   function (the emitted push counts bound one activation); an outermost run
//   grows the stacks up to a fixed cap, a nested run fails instead, and beyond
//   the cap the run fails with kStackOverflow;
// - a run started while another run of the same Program waits in a call out
//   of the interpreter (a context, a variable, dynamic evaluation) starts above
//   the cells the outer run uses (Program::intStackInUse, doubleStackInUse);
// - INT_MIN / -1 gives INT_MIN and INT_MIN % -1 gives 0 (wrapping, as the
//   other integer instructions).
//
// `loadL` of a process without a current location (inactive, or no such
// process) pushes -1. `ecall` runs the FFIFunction whose number the variable on
// top holds (an unknown number is a Bug).
//
// Dynamic processes (concrete contexts only; elsewhere each instruction fails
// with its message): `spawn` (args.. t -> process index) may compile a new
// instance into this Program, and `DynamicEval` may compile a member read that
// is newer than the instance; both go on at the same offsets of the (possibly
// moved) code and stacks, and a run started from the outermost run during
// such a call may grow the stacks.

#include <cstddef>
#include <cstdint>

namespace bytecode {

/** Failure texts of the integer, control and store instructions (the double
 * ones are in double_instructions.h). Texts with values are composed as
 * prefix, value, middle, value, suffix. */
namespace interpreter_message {
inline constexpr const char* kInstructionLimit = "Instructions limit (4B) reached, infinite loop?";
inline constexpr const char* kDivisionByZero = "Division by zero";
/** An integer result beyond 32 bits where values are computed at compile time (the key the
 * model reader gives a literal beyond 32 bits). */
inline constexpr const char* kIntegerOverflow = "$Overflow";
inline constexpr const char* kLeftShift = "Left shift count is negative";
inline constexpr const char* kRightShift = "Right shift count is negative";
inline constexpr const char* kAssignmentPrefix = "Assignment of value '";
inline constexpr const char* kAssignmentMiddle = "' to variable '";
inline constexpr const char* kAssignmentSuffix = "' is out of range";
inline constexpr const char* kIncrementPrefix = "Increment variable '";
inline constexpr const char* kIncrementSuffix = "' is out of range";
inline constexpr const char* kIndexPrefix = "Index value ";
inline constexpr const char* kIndexMiddle = " is out of range. Array range = ";
inline constexpr const char* kAssertion = "Assertion failure";
inline constexpr const char* kVariableIndexPrefix = "Variable index ";
inline constexpr const char* kVariableIndexSuffix = " is out of range";
inline constexpr const char* kStackOverflow = "Stack overflow: function calls nested too deeply";
inline constexpr const char* kSpawnOnlySMC = "Spawn is supported only in SMC";
inline constexpr const char* kExitOnlySMC = "Exit is supported only in SMC";
inline constexpr const char* kNumOfOnlySMC = "NumOf is supported only in SMC";
inline constexpr const char* kDynamicOnlySMC = "Dynamic processes are supported only in SMC";
inline constexpr const char* kDynamicNoProcess = "No such dynamic process";
}  // namespace interpreter_message

/** The largest number of int cells (and, separately, double cells) the
 * interpreter grows a Program's stacks to for deep calls. */
inline constexpr size_t kMaxIntStackCells = size_t{1} << 22;
inline constexpr size_t kMaxDoubleStackCells = size_t{1} << 21;

/** The instruction counter value at which a run stops with kInstructionLimit
 * (4294967295 unless lowered). Process-wide; tests lower it to reach the limit
 * quickly and restore it. */
uint32_t instructionLimit() noexcept;
void setInstructionLimit(uint32_t limit) noexcept;

}  // namespace bytecode
