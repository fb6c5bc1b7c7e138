/*
 * Prepares a program with empty code and pre-sized stacks, then gives read access to the code
 * words and converts doubles to and from the two words that carry them. Failure differs by reader:
 * opcode lookups throw Bug, argument pairs throw std::out_of_range through at(), and an unknown
 * function number yields null. Splitting and joining both treat the low 32 bits as the first word,
 * so the two sides must change together.
 */
#include "compiler/program.h"

#include "base/errors.h"

#include <cstring>
#include <limits>
#include <string>

Program::Program(std::shared_ptr<System> system):
    system(std::move(system)),
    intStack(kInitialIntStackSize, 0),
    doubleStack(kInitialDoubleStackSize, std::numeric_limits<double>::quiet_NaN()),
    optimising(optimiserEnabledByEnvironment())
{
    // Reserving leaves both vectors empty, so the first instruction still lands at address 0.
    code.reserve(kInitialCodeCapacity);
    positions.reserve(kInitialCodeCapacity);
}

Program::~Program() = default;

int32_t Program::addExternalFunction(std::shared_ptr<FFIFunction> function)
{
    // The size before the push is the new function's number: 0 for the first one, 1 for the next.
    const auto index = static_cast<int32_t>(externalFunctions.size());
    externalFunctions.push_back(std::move(function));
    return index;
}

FFIFunction* Program::getExternalFunction(size_t i) const noexcept
{
    return i < externalFunctions.size() ? externalFunctions[i].get() : nullptr;
}

int16_t Program::getOpcode(int32_t address) const
{
    if (address < 0 || static_cast<size_t>(address) >= code.size())
        throw Bug(std::string(bytecode::messages::badOpcode) + "(none) at " + std::to_string(address));
    const int32_t word = code[static_cast<size_t>(address)];
    if (!bytecode::isOpcode(word))
        throw Bug(std::string(bytecode::messages::badOpcode) + std::to_string(word) + " at " +
                  std::to_string(address));
    return static_cast<int16_t>(word);
}

int Program::getArgumentCount(int32_t opcode)
{
    if (!bytecode::isOpcode(opcode))
        throw Bug(std::string(bytecode::messages::badOpcode) + std::to_string(opcode));
    return bytecode::argumentCount(static_cast<Opcode>(opcode));
}

uint64_t Program::getArgumentPair(int32_t address) const
{
    // Going through uint32_t stops sign extension: a low word of -1 widened directly to 64 bits
    // would set all the high bits as well.
    const auto low = static_cast<uint32_t>(code.at(static_cast<size_t>(address)));
    const auto high = static_cast<uint32_t>(code.at(static_cast<size_t>(address) + 1));
    return (static_cast<uint64_t>(high) << 32) | low;
}

double Program::getDoubleArgument(int32_t address) const
{
    const uint64_t bits = getArgumentPair(address);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int32_t Program::lowWord(double value) noexcept
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

int32_t Program::highWord(double value) noexcept
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
}

double Program::joinWords(int32_t low, int32_t high) noexcept
{
    // For 2.5 the words are low 0 and high 0x40040000, which join to 0x4004000000000000.
    const uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
