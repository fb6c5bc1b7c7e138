/*
 * Turns compiled code into run-time expressions. makeExpression first matches three short
 * instruction shapes that need no run, answering a cached constant or the variable object itself,
 * and wraps other code in a BytecodeExpression. That wrapper walks the code once on construction
 * to learn whether its result can depend on anything beyond operands and variables, and later runs
 * the same code through the program's execute. The code must therefore be complete, with its jump
 * targets patched, before the expression is made.
 */
#include "compiler/program_expression.h"

#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"
#include "model/state/symbolic_state.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>

using bytecode::Opcode;

namespace {

/** Instructions whose result depends on more than their operands and the
 * variables named in the read intervals: the state's locations and clocks,
 * chance, external code, dynamic processes, or other code (calls). */
bool dependsOnMore(Opcode op) noexcept
{
    // An opcode missing from this list counts as self-contained, so a new one that reads state or
    // draws at random must be added here, or isConstant could answer true for it. Variable loads
    // and stores are left out because the read and write intervals cover them.
    switch (op) {
    case Opcode::loadL: case Opcode::clockLoad: case Opcode::clockStore: case Opcode::clockLoadN:
    case Opcode::clockStoreN: case Opcode::clockCopy: case Opcode::clockCopyN: case Opcode::cexpr:
    case Opcode::cdexpr: case Opcode::cexpri: case Opcode::cdexpri: case Opcode::call: case Opcode::ecall:
    case Opcode::return_: case Opcode::doubleRandom: case Opcode::doubleRandomArcsine:
    case Opcode::doubleRandomBeta: case Opcode::doubleRandomGamma: case Opcode::doubleRandomNormal:
    case Opcode::doubleRandomPoisson: case Opcode::doubleRandomTri: case Opcode::doubleRandomWeibull:
    case Opcode::spawn: case Opcode::exit: case Opcode::NumOf: case Opcode::DynamicEval:
    case Opcode::DynProcessIndex: return true;
    default: return false;
    }
}

/** Follows every path from start (through jumps) up to halt; false when one
 * reaches an instruction that dependsOnMore, or leaves the code. The visited
 * addresses are kept in a sorted list of what the walk reaches (typically a
 * handful of instructions), so the cost does not grow with the program: every
 * compiled expression runs this walk once. */
bool isSelfContained(const Program& program, int32_t start)
{
    std::vector<int32_t> seen;
    std::vector<int32_t> pending{start};
    while (!pending.empty()) {
        // Each pass follows one path; jump targets of jmpz wait in pending, while a break ends the
        // path and a false return ends the whole walk.
        int32_t address = pending.back();
        pending.pop_back();
        for (;;) {
            if (address < 0 || address >= program.size()) return false;
            const auto place = std::lower_bound(seen.begin(), seen.end(), address);
            // A path that runs into visited code stops, which also ends loops in the code.
            if (place != seen.end() && *place == address) break;
            seen.insert(place, address);
            const int32_t word = program.getCode()[static_cast<size_t>(address)];
            if (!bytecode::isOpcode(word)) return false;
            const auto op = static_cast<Opcode>(word);
            if (dependsOnMore(op)) return false;
            if (op == Opcode::halt) break;
            // An instruction cut off by the end of the code is refused before its argument is
            // read; a two-word push at the last address fails here.
            if (address + bytecode::argumentCount(op) >= program.size()) return false;
            if (op == Opcode::jmp) {
                address = program.getArgument(address + 1);
                continue;
            }
            if (op == Opcode::jmpz) pending.push_back(program.getArgument(address + 1));
            address += 1 + bytecode::argumentCount(op);
        }
    }
    return true;
}


}  // namespace

BytecodeExpression::BytecodeExpression(Program* program, int32_t start, const std::vector<Program::Interval>& reads,
                                       const std::vector<Program::Interval>& writes):
    program(program), start(start), selfContained(isSelfContained(*program, start))
{
    for (const auto& interval : reads) this->reads.insert(interval.low, interval.high);
    for (const auto& interval : writes) this->writes.insert(interval.low, interval.high);
}

int32_t BytecodeExpression::evaluate(EvaluationContext& context)
{
    const auto traceIndex = [&context] {
        const SymbolicState* state = context.getSymbolicState();
        return state != nullptr ? state->traceIndex : -1;
    };
    try {
        const int32_t index = program->execute(context, start);
        // The run answers an index, so the cell is looked up afterwards, in the stack as it stands
        // even if it grew.
        return index == 0 ? 0 : program->getIntStack()[static_cast<size_t>(index)];
    } catch (const SymbolicEvaluationError& failure) {
        SymbolicEvaluationError copy(failure);
        copy.setTraceIndex(traceIndex());
        throw copy;
    } catch (const CannotEvaluateExpression& failure) {
        CannotEvaluateExpression copy(failure);
        copy.setTraceIndex(traceIndex());
        throw copy;
    }
}

bool BytecodeExpression::isConstant() const { return reads.empty() && writes.empty() && selfContained; }

std::ostream& BytecodeExpression::print(std::ostream& out) const { return program->printFunction(out, start); }

std::shared_ptr<Expression> sharedConstant(int32_t value)
{
    static std::map<int32_t, std::shared_ptr<Expression>> cache;
    auto& entry = cache[value];
    if (!entry) entry = std::make_shared<Constant>(value);
    return entry;
}

std::shared_ptr<Expression> sharedDoubleConstant(double value)
{
    // Keying by bits gives the map a strict order even for NaN, which as a double key would break
    // it.
    static std::map<uint64_t, std::shared_ptr<Expression>> cache;
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    auto& entry = cache[bits];
    if (!entry) entry = std::make_shared<DoubleConstant>(value);
    return entry;
}

std::shared_ptr<Expression> Program::makeExpression(int32_t start, const std::vector<Interval>& reads,
                                                    const std::vector<Interval>& writes)
{
    // Comes before the shape tests, so an unshared program fails even when the answer would be a
    // cached constant.
    const std::shared_ptr<Program> self = shared_from_this();  // std::bad_weak_ptr when not shared
    const auto op = static_cast<Opcode>(getOpcode(start));
    // Answers nop past the end or for a word that is no opcode, so looking ahead does not throw as
    // getOpcode would.
    const auto opcodeAt = [this](int32_t address) {
        return address < size() && bytecode::isOpcode(code[static_cast<size_t>(address)])
                   ? static_cast<Opcode>(code[static_cast<size_t>(address)])
                   : Opcode::nop;
    };
    // A push takes two words and a doublePush three, hence the next instruction at start + 2 or
    // start + 3.
    if (op == Opcode::push && opcodeAt(start + 2) == Opcode::halt) return sharedConstant(getArgument(start + 1));
    if (op == Opcode::doublePush && opcodeAt(start + 3) == Opcode::doubleRet)
        return sharedDoubleConstant(getDoubleArgument(start + 1));
    if (op == Opcode::lid && opcodeAt(start + 2) == Opcode::halt && system) {
        const int32_t index = getArgument(start + 1);
        if (index >= 0 && static_cast<size_t>(index) < system->variableCount())
            return system->variableAt(static_cast<size_t>(index))->shared_from_this();
    }
    // The expression gets a plain pointer, so the program must outlive it.
    return std::make_shared<BytecodeExpression>(this, start, reads, writes);
}
