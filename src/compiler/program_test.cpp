// The Program record: code words, positions, opcode checks, stack sizing from
// the push counts, and the code-management barriers.

#include "compiler/program.h"

#include "base/errors.h"
#include "model/network/system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using bytecode::Opcode;

namespace {

const QOVA::position_t programAt{10, 20};

// Tests that count words or check literal addresses pass false, since optimising can shorten the
// emitted code, as the window test below shows.
std::shared_ptr<Program> makeProgram(bool optimise = true)
{
    auto program = std::make_shared<Program>(std::make_shared<System>());
    program->setOptimising(optimise);
    return program;
}

}  // namespace

TEST(OpcodeTable, NumbersNamesAndArgumentCountsOfAnchorOpcodes)
{
    struct Case { Opcode op; int code; const char* name; int args; };
    // The enumerators and_, return_ and assert_ carry an underscore because the bare words are C++
    // tokens or a standard macro; their printed names drop it.
    const Case cases[] = {
        {Opcode::push, 0, "push", 1},          {Opcode::brsh, 14, "brsh", 0},
        {Opcode::and_, 15, "and", 0},          {Opcode::storeI, 24, "storeI", 2},
        {Opcode::cexpri, 42, "cexpri", 3},     {Opcode::cdexpri, 43, "cdexpri", 4},
        {Opcode::array, 44, "array", 3},       {Opcode::halt, 47, "halt", 0},
        {Opcode::return_, 50, "return", 0},    {Opcode::assert_, 51, "assert", 0},
        {Opcode::doublePush, 52, "doublePush", 2}, {Opcode::rational2Double, 62, "rational2Double", 0},
        {Opcode::abs, 63, "abs", 0},           {Opcode::doublePowInt, 79, "doublePowInt", 0},
        {Opcode::doubleLogB, 107, "doubleLogB", 0}, {Opcode::doubleRandomWeibull, 124, "doubleRandomWeibull", 0},
        {Opcode::spawn, 125, "spawn", 0},      {Opcode::DynProcessIndex, 129, "DynProcessIndex", 0},
        {Opcode::doubleEQ, 130, "doubleEQ", 0}, {Opcode::doubleAssignN, 137, "doubleAssignN", 1},
        {Opcode::nop, 138, "nop", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(c.op), c.code);
        EXPECT_EQ(bytecode::name(c.op), c.name);
        EXPECT_EQ(Program::getArgumentCount(c.code), c.args);
    }
    // Codes run from 0 to 138, so a new opcode changes this size, and inserting one before nop
    // shifts the codes after it.
    EXPECT_EQ(bytecode::kOpcodeTable.size(), 139u);
    // Exactly the instructions with operands in code have argument words.
    int withArguments = 0;
    for (const auto& row : bytecode::kOpcodeTable) withArguments += row.args > 0 ? 1 : 0;
    EXPECT_EQ(withArguments, 23);
}

TEST(Program, FreshProgramHasInitialStacksAndReservedCode)
{
    auto program = makeProgram();
    EXPECT_EQ(program->getIntStackSize(), 1024u);
    EXPECT_EQ(program->getDoubleStackSize(), 512u);
    EXPECT_EQ(program->getIntStack().size(), 1024u);
    ASSERT_EQ(program->getDoubleStack().size(), 512u);
    // NaN never compares equal, not even to itself, so the check needs isnan instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(program->getDoubleStack()[0]));
    // Both counts start at 1, not 0, which is why the expectations in the tests below carry an
    // extra one.
    EXPECT_EQ(program->getIntPushCount(), 1u);
    EXPECT_EQ(program->getDoublePushCount(), 1u);
    EXPECT_EQ(program->size(), 0);
    // A lower bound, because a vector may reserve more than it was asked for.
    EXPECT_GE(program->getCode().capacity(), 4000u);
}

TEST(Program, IntStackGrowsToTwiceThePushCountWhenTheCountExceedsIt)
{
    auto program = makeProgram(false);
    // 1023 pushes on top of the initial 1 give 1024, which equals the stack size and so must not
    // grow it.
    for (int i = 0; i < 1023; ++i) program->emit(programAt, Opcode::push, i);
    EXPECT_EQ(program->getIntPushCount(), 1024u);
    EXPECT_EQ(program->getIntStackSize(), 1024u);
    // The count becomes 1025, exceeds 1024, and the new size is 2 * 1025 = 2050.
    program->emit(programAt, Opcode::push, 0);
    EXPECT_EQ(program->getIntPushCount(), 1025u);
    EXPECT_EQ(program->getIntStackSize(), 2050u);
    EXPECT_EQ(program->getIntStack().size(), 2050u);
    // Another 1025 pushes reach exactly 2050, again the limit without growth; the next one makes
    // 2051 and a size of 2 * 2051 = 4102.
    for (int i = 0; i < 1025; ++i) program->emit(programAt, Opcode::push, 0);
    EXPECT_EQ(program->getIntPushCount(), 2050u);
    EXPECT_EQ(program->getIntStackSize(), 2050u);
    program->emit(programAt, Opcode::push, 0);
    EXPECT_EQ(program->getIntStackSize(), 4102u);
    // Truncating the code keeps counts and sizes.
    program->truncate(0);
    EXPECT_EQ(program->getIntPushCount(), 2051u);
    EXPECT_EQ(program->getIntStackSize(), 4102u);
}

// The counts are not net depths. loadN also pops one int, as the stack effects table shows, yet
// all five loaded values count, while plus pushes its result and counts nothing because it pops
// two.
TEST(Program, PushCountsCoverEveryInstructionThatDeepensAStack)
{
    struct Case { const char* what; Opcode op; int32_t arg; uint64_t ints; uint64_t doubles; };
    const Case cases[] = {
        {"loadN counts its count", Opcode::loadN, 5, 5, 0},
        {"clockLoadN counts its count", Opcode::clockLoadN, 4, 0, 4},
        {"doubleLoadN counts its count", Opcode::doubleLoadN, 3, 0, 3},
        {"copy", Opcode::copy, 0, 1, 0},
        {"plus deepens nothing", Opcode::plus, 0, 0, 0},
        {"clockLoad", Opcode::clockLoad, 0, 0, 1},
        {"int2Double", Opcode::int2Double, 0, 0, 1},
        // Results moved from the double stack onto the int stack deepen the int
        // stack too; counting them keeps the sizing an upper bound.
        {"doubleEQ", Opcode::doubleEQ, 0, 1, 0},
        {"double2Int", Opcode::double2Int, 0, 1, 0},
        {"rational2Double", Opcode::rational2Double, 0, 0, 1},
        {"call", Opcode::call, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto program = makeProgram(false);
        // emit throws when the number of arguments does not match the opcode, so the arg column is
        // used just for the opcodes that take one.
        if (bytecode::argumentCount(c.op) == 1)
            program->emit(programAt, c.op, c.arg);
        else
            program->emit(programAt, c.op);
        EXPECT_EQ(program->getIntPushCount(), 1 + c.ints);
        EXPECT_EQ(program->getDoublePushCount(), 1 + c.doubles);
    }
}

TEST(Program, DoubleStackGrowsWithNewCellsNaN)
{
    auto program = makeProgram(false);
    // 1 + 600 = 601 exceeds the initial 512 in a single step, so the size becomes 2 * 601 = 1202.
    program->emit(programAt, Opcode::doubleLoadN, 600);
    EXPECT_EQ(program->getDoublePushCount(), 601u);
    EXPECT_EQ(program->getDoubleStackSize(), 1202u);
    ASSERT_EQ(program->getDoubleStack().size(), 1202u);
    // Index 1201 is the last cell, well beyond the initial 512, so this checks a cell added by the
    // growth.
    EXPECT_TRUE(std::isnan(program->getDoubleStack()[1201]));
}

TEST(Program, EveryWordCarriesItsInstructionsPositionAndDoublesStoreLowHalfFirst)
{
    auto program = makeProgram(false);
    program->emit(programAt, Opcode::push, 7);
    const QOVA::position_t other{30, 40};
    program->emitDoublePush(other, 1.5);
    ASSERT_EQ(program->size(), 5);
    ASSERT_EQ(program->getPositions().size(), 5u);
    EXPECT_EQ(program->getPosition(0), programAt);
    EXPECT_EQ(program->getPosition(1), programAt);
    // The double push takes three words, the opcode at 2 and the halves at 3 and 4, and each has
    // the position passed for that instruction.
    for (int32_t a = 2; a < 5; ++a) EXPECT_EQ(program->getPosition(a), other);
    EXPECT_EQ(program->getArgument(3), 0);                    // low half of 1.5
    EXPECT_EQ(program->getArgument(4), 0x3ff80000);            // high half
    // The pair is read from the address of the low half: 0x3ff80000 at 4 forms the upper 32 bits
    // and 0 at 3 the lower ones.
    EXPECT_EQ(program->getArgumentPair(3), 0x3ff8000000000000ull);
    EXPECT_EQ(program->getDoubleArgument(3), 1.5);
}

TEST(Program, BadOpcodesAreRefusedWithTheWordAndAddress)
{
    auto program = makeProgram(false);
    // The push's argument lands at address 1, so asking for an opcode there reads -1 as if it were
    // an instruction.
    program->emit(programAt, Opcode::push, -1);
    program->emit(programAt, Opcode::nop);
    EXPECT_EQ(program->getOpcode(2), static_cast<int16_t>(Opcode::nop));
    // The message is checked too, which EXPECT_THROW cannot do, so the exception is caught by
    // hand.
    try {
        program->getOpcode(1);
        FAIL() << "no Bug";
    } catch (const Bug& bug) {
        EXPECT_EQ(std::string(bug.what()), "Bad opcode -1 at 1");
    }
    // 139 is the first value past the table, and 138 below is the last valid one. Any word in
    // range is accepted, even an argument, so callers must pass the address of an instruction's
    // first word.
    program->setArgument(1, 139);
    EXPECT_THROW(program->getOpcode(1), Bug);
    program->setArgument(1, 138);
    EXPECT_EQ(program->getOpcode(1), 138);
    // The program has three words, 0 to 2, so 3 is the first address past the end. Bad addresses
    // raise the same Bug type as bad opcode words.
    EXPECT_THROW(program->getOpcode(3), Bug);   // beyond the code
    EXPECT_THROW(program->getOpcode(-1), Bug);
}

TEST(Program, EmitRefusesAWrongArgumentCountKeepingTheOpcodeWord)
{
    auto program = makeProgram(false);
    try {
        program->emit(programAt, Opcode::push);
        FAIL() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()), "Wrong number of instruction arguments: 0");
    }
    // The opcode word is already in the code when the argument count is checked, so a failed emit
    // leaves one word behind and does not restore the earlier size.
    EXPECT_EQ(program->size(), 1);
    try {
        program->emit(programAt, Opcode::plus, 1, 2);
        FAIL() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()), "Wrong number of instruction arguments: 2");
    }
}

TEST(Program, ReserveLabelMarkAndRewindManageTheWindow)
{
    auto program = makeProgram();
    program->emit(programAt, Opcode::lid, 4);
    program->emit(programAt, Opcode::lid, 5);
    // The window lists the start addresses of recent instructions. Each lid takes two words, hence
    // 0 and 2.
    EXPECT_EQ(program->getWindow(), (std::vector<int32_t>{0, 2}));

    // mark returns the current end of the code and starts an empty window, so the scratch code
    // emitted next is kept apart from the two lids.
    const int32_t scratch = program->mark();
    EXPECT_EQ(scratch, 4);
    EXPECT_TRUE(program->getWindow().empty());
    program->emit(programAt, Opcode::push, 1);
    program->emit(programAt, Opcode::push, 2);
    program->emit(programAt, Opcode::plus);
    program->emit(programAt, Opcode::halt);
    program->emit(programAt, Opcode::push, 9);
    // Optimising is on here: the two pushes, plus and halt take three words, 4 to 6, instead of
    // six, so the last push starts at 7. It stands alone because the halt cleared the window.
    EXPECT_EQ(program->getWindow(), (std::vector<int32_t>{7}));
    // Rewinding cuts the code and its positions back to the mark and brings back the window saved
    // there, so the lids are listed again.
    program->rewind(scratch);
    EXPECT_EQ(program->size(), 4);
    EXPECT_EQ(program->getPositions().size(), 4u);
    EXPECT_EQ(program->getWindow(), (std::vector<int32_t>{0, 2}));

    const int32_t reserved = program->reserve(programAt, 3);
    EXPECT_EQ(reserved, 4);
    EXPECT_EQ(program->size(), 7);
    // Reserved words hold nop until they are filled in, so each of them reads as a valid opcode.
    for (int32_t a = 4; a < 7; ++a) EXPECT_EQ(program->getOpcode(a), static_cast<int16_t>(Opcode::nop));
    // label returns the next free address and leaves the window empty, so it is a barrier between
    // the code before and after it.
    EXPECT_EQ(program->label(), 7);
    EXPECT_TRUE(program->getWindow().empty());
    // The single mark was used up by the rewind above, so marks and rewinds must come in pairs.
    EXPECT_THROW(program->rewind(0), std::logic_error);  // no mark left
}

TEST(Program, ExternalFunctionsAreNumberedInOrder)
{
    auto program = makeProgram();
    EXPECT_EQ(program->addExternalFunction(nullptr), 0);
    // The same null pointer added twice still gets a second number: entries are numbered by order
    // of adding, without merging duplicates.
    EXPECT_EQ(program->addExternalFunction(nullptr), 1);
    EXPECT_EQ(program->externalFunctionCount(), 2u);
    // Just 0 and 1 are in use. An index past the end gives null instead of throwing.
    EXPECT_EQ(program->getExternalFunction(5), nullptr);
}

TEST(OpcodeTable, StackEffectsOfRepresentativeInstructions)
{
    using bytecode::info;
    struct Case { Opcode op; int intPops, intPushes, doublePops, doublePushes; };
    // Pops and pushes are listed separately instead of as a net change, so swap reads 2 and 2, not
    // 0. The bytecode constants mark amounts that depend on the instruction's argument word, as
    // for loadN, where an argument of 5 loads five ints.
    const Case cases[] = {
        {Opcode::push, 0, 1, 0, 0},      {Opcode::plus, 2, 1, 0, 0},       {Opcode::store, 2, 1, 0, 0},
        {Opcode::storeIPop, 0, 0, 0, 0}, {Opcode::swap, 2, 2, 0, 0},       {Opcode::cexpr, 3, 1, 0, 0},
        {Opcode::cdexpr, 2, 1, 1, 0},    {Opcode::clockLoad, 1, 0, 0, 1},  {Opcode::doublePowInt, 1, 0, 1, 1},
        {Opcode::doubleFMA, 0, 0, 3, 1}, {Opcode::doubleEQ, 0, 1, 2, 0},   {Opcode::doubleIsUnordered, 0, 1, 2, 0},
        {Opcode::doubleRandomTri, 0, 0, 3, 1}, {Opcode::rational2Double, 2, 0, 0, 1},
        {Opcode::loadN, 1, bytecode::kFromArgument, 0, 0},
        {Opcode::storeN, bytecode::kFromArgumentPlusOne, 1, 0, 0},
        {Opcode::doubleStoreN, 1, 1, bytecode::kFromArgument, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(bytecode::name(c.op));
        EXPECT_EQ(info(c.op).intPops, c.intPops);
        EXPECT_EQ(info(c.op).intPushes, c.intPushes);
        EXPECT_EQ(info(c.op).doublePops, c.doublePops);
        EXPECT_EQ(info(c.op).doublePushes, c.doublePushes);
    }
}
