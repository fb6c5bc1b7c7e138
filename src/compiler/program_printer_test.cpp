// Instruction lines: the prefix of address, opcode and argument words, the tab
// padding to column 24, and the mnemonic with its operands.

#include "compiler/program.h"

#include "base/errors.h"
#include "model/network/system.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using bytecode::Opcode;

namespace {

const QOVA::position_t printerAt{1, 2};

// Each call uses a fresh stream, so the result holds just the one instruction's text, including
// its newline.
std::string line(Program& program, int32_t address)
{
    std::ostringstream out;
    program.printInstruction(out, address);
    return out.str();
}

// Optimising is switched off so that the instructions stay as emitted. The tests below use literal
// addresses, which are running sums of one opcode word plus the argument words.
std::shared_ptr<Program> plainProgram()
{
    auto program = std::make_shared<Program>(std::make_shared<System>());
    program->setOptimising(false);
    return program;
}

}  // namespace

TEST(ProgramPrinter, InstructionLinesPadTheMnemonicToColumn24)
{
    auto program = plainProgram();
    program->emit(printerAt, Opcode::push, 5);                        // 0
    // 3 characters for the address, 3 for the opcode, 8 and 9 for the arguments make 23, the
    // longest prefix that still shares a line with its mnemonic.
    program->emit(printerAt, Opcode::storeI, 1234567, 12345678);      // 2: prefix of exactly 23 characters
    // One more digit gives 24 characters and moves the mnemonic to a line of its own.
    program->emit(printerAt, Opcode::storeI, 1234567, 123456789);     // 5: prefix of 24 characters
    program->emitDoublePush(printerAt, 2.5);                          // 8
    program->emit(printerAt, Opcode::call);                           // 11
    program->emit(printerAt, Opcode::clockCopyN, 2);                  // 12
    program->emit(printerAt, Opcode::cexpri, 2, 3, -21);              // 14
    program->emit(printerAt, Opcode::array, 3, 2, -1);                // 18
    program->emit(printerAt, Opcode::plus);                           // 22

    EXPECT_EQ(line(*program, 0), "0: 0 5 \t\t\tpush 5\n");
    EXPECT_EQ(line(*program, 2), "2: 24 1234567 12345678 \tstoreI 1234567 12345678\n");
    EXPECT_EQ(line(*program, 5), "5: 24 1234567 123456789 \n\t\t\tstoreI 1234567 123456789\n");
    // 2.5 is 0x4004000000000000, so its low word prints as 0 and its high word as 0x40040000,
    // which is 1074003968. The operand is the joined double.
    EXPECT_EQ(line(*program, 8), "8: 52 0 1074003968 \tdoublePush 2.5\n");
    // The blank after the mnemonic is expected even though call has no operand.
    EXPECT_EQ(line(*program, 11), "11: 48 \t\t\tcall \n");
    EXPECT_EQ(line(*program, 12), "12: 39 2 \t\tclockCopyN 2\n");
    // The prefix has 15 characters, giving 8 / 8 + 1 = 2 tabs; a 16th would leave just one.
    EXPECT_EQ(line(*program, 14), "14: 42 2 3 -21 \t\tcexpri 2 3 -21\n");
    EXPECT_EQ(line(*program, 18), "18: 44 3 2 -1 \t\tarray 3 2 -1\n");
    EXPECT_EQ(line(*program, 22), "22: 5 \t\t\tplus\n");
}

TEST(ProgramPrinter, CdexpriShowsTwoClocksAndItsDoubleBound)
{
    auto program = plainProgram();
    // One opcode word plus four argument words. The program is empty, so the start is address 0,
    // which the expected text begins with.
    const int32_t start = program->reserve(printerAt, 5);
    program->setOpcode(start, Opcode::cdexpri);
    program->setArgument(start + 1, 1);
    program->setArgument(start + 2, 0);
    // The low half must come first, because the printer joins the third and fourth argument words
    // in that order.
    program->setArgument(start + 3, Program::lowWord(2.5));
    program->setArgument(start + 4, Program::highWord(2.5));
    EXPECT_EQ(line(*program, start), "0: 43 1 0 0 1074003968 \tcdexpri 1 0 2.5\n");
}

TEST(ProgramPrinter, ProgramAndFunctionListings)
{
    auto program = plainProgram();
    program->emit(printerAt, Opcode::lid, 3);
    program->emit(printerAt, Opcode::halt);
    program->emit(printerAt, Opcode::push, 1);
    program->emit(printerAt, Opcode::jmpz, 0);
    program->emit(printerAt, Opcode::halt);
    program->emit(printerAt, Opcode::nop);

    std::ostringstream all;
    program->print(all);
    // The full listing runs past both halts to the nop, the last word of the code.
    EXPECT_EQ(all.str(), "0: 4 3 \t\t\tlid 3\n2: 47 \t\t\thalt\n3: 0 1 \t\t\tpush 1\n5: 46 0 \t\tjmpz 0\n"
                         "7: 47 \t\t\thalt\n8: 138 \t\t\tnop\n");

    std::ostringstream function;
    program->printFunction(function, 3);  // up to the first halt; the jump is not followed
    EXPECT_EQ(function.str(), "Function {\n3: 0 1 \t\t\tpush 1\n5: 46 0 \t\tjmpz 0\n7: 47 \t\t\thalt\n}\n");
}

TEST(ProgramPrinter, BadOpcodesAndTruncatedInstructionsWriteNothing)
{
    auto program = plainProgram();
    program->emit(printerAt, Opcode::push, 200);
    program->emit(printerAt, Opcode::push, 1);
    // The two pushes fill addresses 0 to 3, so keeping 3 words leaves the second opcode at 2
    // without its argument at 3.
    program->truncate(3);  // the last push lost its argument word
    std::ostringstream out;
    EXPECT_THROW(program->printInstruction(out, 1), Bug);     // 200 is no opcode
    EXPECT_THROW(program->printInstruction(out, 2), std::out_of_range);
    // Both failing calls share this stream, so a partial prefix from either would show here.
    EXPECT_EQ(out.str(), "");
}
