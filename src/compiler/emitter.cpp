// Appending code to a Program: emit, reserve, label, forward jumps, mark, rewind, truncate and
// the sizing of the stacks from the push counts.

#include "compiler/program.h"

#include "base/errors.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

// Appends instructions to a Program as 32-bit words, an opcode followed by its operands, with a
// parallel array giving each word's source position. The emit overloads all go through
// appendInstruction, which also updates the push counts, enlarges the stacks and may run the
// peephole optimiser. The window holds the start addresses of recent instructions; clearing it
// separates them from later code. Calls to mark and rewind must pair up, last in, first out.
bool Program::optimiserEnabledByEnvironment() noexcept
{
    // Read once: the presence of VELTRA_DISABLE_OPTIMISER (any value) turns the
    // optimiser off for the whole process.
    static const bool enabled = std::getenv("VELTRA_DISABLE_OPTIMISER") == nullptr;
    return enabled;
}

namespace {

/** Reads the setting before main, so that later changes of the environment
 * have no effect. */
[[maybe_unused]] const bool optimiserSettingRead = Program::optimiserEnabledByEnvironment();

}  // namespace

void Program::appendInstruction(position_t position, Opcode opcode, const int32_t* arguments, int count)
{
    // Must precede the pushes below, while size() is still the address of this opcode.
    window.push_back(size());
    positions.push_back(position);
    code.push_back(static_cast<int32_t>(opcode));
    if (bytecode::argumentCount(opcode) != count)
        throw std::logic_error(std::string(bytecode::messages::wrongArgumentCount) + std::to_string(count));
    for (int i = 0; i < count; ++i) {
        positions.push_back(position);
        code.push_back(arguments[i]);
    }
    // The first operand is passed on for opcodes whose stack growth depends on it; 0 stands in
    // when there is none.
    const int32_t first = count > 0 ? arguments[0] : 0;
    intPushCount += bytecode::intGrowth(opcode, first);
    doublePushCount += bytecode::doubleGrowth(opcode, first);
    growStacks();
    if (opcode == Opcode::halt || opcode == Opcode::return_)
        window.clear();
    else if (optimising)
        peepholeOptimise();
}

void Program::restore(const Checkpoint& point)
{
    // A checkpoint beyond the current end changes nothing, not even the push counts.
    if (point.size > size())
        return;
    truncate(point.size);
    // Counts are only ever lowered here, and the stacks keep the size they have reached.
    if (point.intPushCount < intPushCount)
        intPushCount = point.intPushCount;
    if (point.doublePushCount < doublePushCount)
        doublePushCount = point.doublePushCount;
}

void Program::growStacks()
{
    if (intPushCount > intStackSize) {
        // Doubling leaves headroom: a count of 5 gives 10 cells, so the next resize waits for a
        // count of 11.
        intStackSize = 2 * intPushCount;
        intStack.resize(intStackSize, 0);
    }
    if (doublePushCount > doubleStackSize) {
        doubleStackSize = 2 * doublePushCount;
        doubleStack.resize(doubleStackSize, std::numeric_limits<double>::quiet_NaN());
    }
}

void Program::emit(position_t position, Opcode opcode) { appendInstruction(position, opcode, nullptr, 0); }

void Program::emit(position_t position, Opcode opcode, int32_t a1)
{
    const int32_t arguments[] = {a1};
    appendInstruction(position, opcode, arguments, 1);
}

void Program::emit(position_t position, Opcode opcode, int32_t a1, int32_t a2)
{
    const int32_t arguments[] = {a1, a2};
    appendInstruction(position, opcode, arguments, 2);
}

void Program::emit(position_t position, Opcode opcode, int32_t a1, int32_t a2, int32_t a3)
{
    const int32_t arguments[] = {a1, a2, a3};
    appendInstruction(position, opcode, arguments, 3);
}

void Program::emitDoublePush(position_t position, double value)
{
    emit(position, Opcode::doublePush, lowWord(value), highWord(value));
}

int32_t Program::reserve(position_t position, int32_t n)
{
    if (n < 0) throw std::logic_error("Program::reserve of a negative number of words");
    window.clear();
    for (int32_t i = 0; i < n; ++i)
        emit(position, Opcode::nop);
    return size() - n;
}

int32_t Program::label()
{
    window.clear();
    return size();
}

int32_t Program::emitForwardJump(position_t position, Opcode opcode)
{
    emit(position, opcode, 0);
    // The jump takes two words. Emitted at size 10, it fills 10 and 11, size() becomes 12, and the
    // returned operand address to patch is 11.
    const int32_t address = size() - 2;
    if (address < 0 || getOpcode(address) != static_cast<int16_t>(opcode))
        throw Bug("Jump was rewritten by the optimiser");
    label();
    return address + 1;
}

int32_t Program::mark()
{
    markStack.push_back(window);
    window.clear();
    return size();
}

void Program::rewind(int32_t address)
{
    if (markStack.empty()) throw std::logic_error("Program::rewind without a matching mark");
    truncate(address);
    // Done after truncate, which trims the window being replaced, so the saved one returns whole.
    window = std::move(markStack.back());
    markStack.pop_back();
}

void Program::truncate(int32_t address)
{
    const auto length = static_cast<size_t>(std::max(address, 0));
    if (length < code.size()) {
        code.resize(length);
        positions.resize(length);
    }
    // Relies on ascending addresses: with window 4, 6, 9 and address 6, only 4 stays.
    const auto cut = std::lower_bound(window.begin(), window.end(), address);
    window.erase(cut, window.end());
}
