// Text form of instructions: "<address>: <opcode> <argument words> " padded
// with tabs so the mnemonic starts in column 24, then the mnemonic and its
// operands.

#include "compiler/program.h"

#include <ostream>
#include <stdexcept>
#include <string>

using bytecode::Opcode;

// The address and code words go into a string first, and both checks run before the first write,
// so a throw leaves the stream as it was.
void Program::printInstruction(std::ostream& out, int32_t address) const
{
    const auto op = static_cast<Opcode>(getOpcode(address));  // refuses a bad opcode before writing
    const int args = bytecode::argumentCount(op);
    // A push takes one argument word, so at address 2 of a 3-word program 2 + 1 >= 3 throws before
    // the loop below can read code[3].
    if (static_cast<size_t>(address) + static_cast<size_t>(args) >= code.size())
        throw std::out_of_range("instruction at " + std::to_string(address) + " runs past the end of the code");
    std::string prefix = std::to_string(static_cast<uint32_t>(address)) + ": " +
                         std::to_string(static_cast<uint32_t>(code[address])) + " ";
    for (int i = 1; i <= args; ++i) prefix += std::to_string(code[address + i]) + " ";
    out << prefix;
    // A 7-character prefix gets 16 / 8 + 1 = 3 tabs and one of 23 gets 1. At 24 the subtraction
    // would wrap around, so longer prefixes break the line.
    if (prefix.size() > 23)
        out << "\n\t\t\t";
    else
        out << std::string((23 - prefix.size()) / 8 + 1, '\t');

    const std::string_view name = bytecode::name(op);
    const int32_t* a = code.data() + address + 1;
    switch (op) {
    case Opcode::call:
    case Opcode::ecall: out << name << ' '; break;
    case Opcode::doublePush: out << name << ' ' << joinWords(a[0], a[1]); break;
    case Opcode::cdexpri: out << name << ' ' << a[0] << ' ' << a[1] << ' ' << joinWords(a[2], a[3]); break;
    default:
        out << name;
        for (int i = 0; i < args; ++i) out << ' ' << a[i];
        break;
    }
    out << '\n';
}

std::ostream& Program::print(std::ostream& out) const
{
    // The step skips argument words, which would otherwise be read as opcodes.
    for (int32_t address = 0; address < size(); address += 1 + getArgumentCount(getOpcode(address)))
        printInstruction(out, address);
    return out;
}

std::ostream& Program::printFunction(std::ostream& out, int32_t address) const
{
    out << "Function {\n";
    // The halt is printed before the loop ends. Code without one runs on until getOpcode throws,
    // leaving the listing unclosed.
    for (;;) {
        const int16_t op = getOpcode(address);
        printInstruction(out, address);
        if (op == static_cast<int16_t>(Opcode::halt)) break;
        address += 1 + getArgumentCount(op);
    }
    out << "}\n";
    return out;
}
