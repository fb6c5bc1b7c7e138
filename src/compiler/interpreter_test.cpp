// The interpreter: each instruction family against hand-computed results,
// failures with their texts and positions, calls, the stack bounds, nested
// runs and the instruction limit. Code is emitted with the optimiser off, so
// every test runs exactly the instructions it writes.

#include "compiler/interpreter.h"

#include "base/errors.h"
#include "compiler/double_instructions.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/expr/test_contexts.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/discrete_state.h"
#include "model/state/state_test_systems.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <random>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using bytecode::Opcode;

namespace {

/** A System with a few variables, a state holding them, a clock valuation and
 * a Program without optimiser; code is appended piece by piece. */
class Machine : public ::testing::Test
{
protected:
    // Builds the fixture in an order later tests rely on: variable indices follow the order of the
    // add calls, so members of a block are neighbours. The state vectors are sized after the
    // variables exist, and the Program is created last, with begin() marking where the first piece
    // of code starts.
    void SetUp() override
    {
        // The narrow range 0..3 makes refusals easy to provoke: a store of 4 or -1 to this
        // variable is out of range, while 3 still passes.
        a = system->addIntVariable("a", 0, 3, 0, false)->getIndex();
        b = system->addIntVariable("b", -100, 100, 0, false)->getIndex();
        // Three consecutive variables; only the first index is kept, and tests reach the others as
        // v0 + 1 and v0 + 2. Adding another variable inside this loop would break the block
        // instructions' tests.
        for (int k = 0; k < 3; ++k) {
            const int32_t index =
                system->addIntVariable("v" + std::to_string(k), -1000, 1000, 0, false)->getIndex();
            if (k == 0) v0 = index;
        }
        // A second block of three with the same range as the first, so block copies and
        // comparisons between the two fit element by element.
        for (int k = 0; k < 3; ++k) {
            const int32_t index =
                system->addIntVariable("w" + std::to_string(k), -1000, 1000, 0, false)->getIndex();
            if (k == 0) w0 = index;
        }
        // These two clocks take clock indices 0 and 1, which puts x at 2 and y at 3. The clock
        // tests write 2 and 3 literally and index clocks.values with them, so the order of the
        // addClock calls matters.
        system->addClock("t0", false, false, 0.0);
        system->addClock("time", false, false, 0.0);
        // The two doubles are added one after the other, so a block instruction of length 2
        // starting at f covers both; they use slots 0 and 1 of state.doubleValues.
        f = system->addFPVariable("f", false, 0.0)->getIndex();
        g = system->addFPVariable("g", false, 0.0)->getIndex();
        x = system->addClock("x", false, false, 0.0)->getIndex();
        y = system->addClock("y", false, false, 0.0)->getIndex();
        state.intValues.assign(static_cast<size_t>(system->intCount), 0);
        state.doubleValues.assign(2, 0.0);
        program = std::make_shared<Program>(system);
        // With folding on, constant operands could be combined while the code is emitted; the
        // instruction under test might then not run, and the counted positions would no longer
        // match.
        program->setOptimising(false);
        begin();
    }

    /** Starts a new piece of code. */
    void begin() { start = program->size(); }
    /** Position of the next instruction: (n, n + 1), n the instruction's number within the piece. */
    QOVA::position_t nextPosition() { return {static_cast<uint32_t>(100 + count), static_cast<uint32_t>(101 + count)}; }
    // The overloads differ in the number of argument words. The count goes up by one per
    // instruction, not per word, so the third instruction of a piece has position (102, 103)
    // whatever arguments came before it.
    void op(Opcode o)
    {
        program->emit(nextPosition(), o);
        ++count;
    }
    void op(Opcode o, int32_t a1)
    {
        program->emit(nextPosition(), o, a1);
        ++count;
    }
    void op(Opcode o, int32_t a1, int32_t a2)
    {
        program->emit(nextPosition(), o, a1, a2);
        ++count;
    }
    void op(Opcode o, int32_t a1, int32_t a2, int32_t a3)
    {
        program->emit(nextPosition(), o, a1, a2, a3);
        ++count;
    }
    // A double operand does not fit one argument word, so it goes through its own emitter call; it
    // still counts as one instruction for the positions.
    void dpush(double d)
    {
        program->emitDoublePush(nextPosition(), d);
        ++count;
    }
    /** Ends the piece with halt and runs it; answers the integer result. */
    int32_t run()
    {
        // The halt is counted as an instruction too, but it comes last, so the positions of the
        // code under test are unaffected.
        op(Opcode::halt);
        // Execution begins at this piece's first word. Earlier pieces stay in the Program, which
        // lets a test keep their start position and run them again later.
        const int32_t index = program->execute(context, start);
        // Index 0 means that the run left no integer behind; the first pushed value is in cell 1.
        const int32_t result = index == 0 ? 0 : program->getIntStack()[static_cast<size_t>(index)];
        lastIndex = index;
        // Resetting the count and the start happens only when execute returns. If it throws, the
        // caller has to do both, as runFailing and the tests expecting a Bug do; otherwise the
        // next piece would begin with the failed code.
        count = 0;
        begin();
        return result;
    }
    /** run, then the double just below the double result top. */
    double runDouble()
    {
        // The code must leave at least one double: with doubleResultTop at 0 the subtraction below
        // would wrap around and index outside the stack.
        run();
        return program->getDoubleStack()[program->doubleResultTop - 1];
    }
    /** run, expecting CannotEvaluateExpression; answers it. */
    CannotEvaluateExpression runFailing()
    {
        // Only CannotEvaluateExpression is caught. A Bug passes through and fails the test, so an
        // internal error is not mistaken for an expected evaluation failure.
        try {
            run();
        } catch (const CannotEvaluateExpression& e) {
            count = 0;
            begin();
            return e;
        }
        // ADD_FAILURE records the failure without leaving the function, so an exception with an
        // empty text is returned to give the caller something to inspect.
        ADD_FAILURE() << "the run did not fail";
        count = 0;
        begin();
        return CannotEvaluateExpression("");
    }
    // Variable indices and state slots are different numberings, since clocks and doubles also
    // occupy the variable table. The reference allows a test both to set a value up and to check
    // it.
    int32_t& intOf(int32_t index) { return state.intValues[system->variableAt(static_cast<size_t>(index))->getStateIndex()]; }

    std::shared_ptr<System> system = std::make_shared<System>();
    std::shared_ptr<Program> program;
    DiscreteState state{nullptr};
    // Indexed by clock index: 0.0 for the two clocks added first, then 1.5 for x and 4.0 for y.
    // Tests that store to clocks change these values in place.
    model_testing::TestClocks clocks{{0.0, 0.0, 1.5, 4.0}};
    EvaluationContext context{&state, &clocks};
    int32_t a = 0, b = 0, v0 = 0, w0 = 0, f = 0, g = 0, x = 0, y = 0;
    int32_t start = 0;
    int count = 0;
    int32_t lastIndex = -1;
};

// ---- integer data --------------------------------------------------------------------

TEST_F(Machine, EmptyRunAnswersIndexZeroAndPushAnswersCellOne)
{
    // A piece consisting of the halt alone: the run answers index 0 instead of failing on an empty
    // stack.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lastIndex, 0);
    op(Opcode::push, 7);
    EXPECT_EQ(run(), 7);
    EXPECT_EQ(lastIndex, 1);
    // Cell 0 lies below the first pushed element and keeps its zero, so reading the result at
    // index 0 after an empty run gives 0.
    EXPECT_EQ(program->getIntStack()[0], 0);
}

TEST_F(Machine, BinaryIntegerOperatorsIncludingOverflowAndShifts)
{
    struct Case { Opcode op; int32_t x, y, expected; };
    // The results wrap modulo 2^32: 65536 * 65536 is 2^32 and gives 0. Shift counts are taken
    // modulo 32, so a shift left by 33 shifts by 1 and turns 1 into 2. Division truncates toward
    // zero, -7 / 2 being -3, and the remainder takes the sign of the dividend.
    const Case cases[] = {
        {Opcode::plus, 2, 3, 5},
        {Opcode::plus, INT_MAX, 1, INT_MIN},
        {Opcode::minus, INT_MIN, 1, INT_MAX},
        {Opcode::minus, 3, 5, -2},
        {Opcode::mult, 65536, 65536, 0},
        {Opcode::mult, -7, 6, -42},
        {Opcode::mult, INT_MAX, 2, -2},
        {Opcode::div, -7, 2, -3},
        {Opcode::div, 7, -2, -3},
        {Opcode::div, INT_MIN, -1, INT_MIN},
        {Opcode::div, INT_MIN, 1, INT_MIN},
        {Opcode::mod, -7, 2, -1},
        {Opcode::mod, 7, -2, 1},
        {Opcode::mod, INT_MIN, -1, 0},
        {Opcode::band, 12, 10, 8},
        {Opcode::band, -1, 5, 5},
        {Opcode::bor, 12, 3, 15},
        {Opcode::bor, -8, 3, -5},
        {Opcode::bxor, 12, 10, 6},
        {Opcode::blsh, 1, 4, 16},
        {Opcode::blsh, 1, 33, 2},
        {Opcode::blsh, 1, 31, INT_MIN},
        {Opcode::blsh, 3, 31, INT_MIN},
        {Opcode::brsh, -16, 2, -4},
        {Opcode::brsh, 16, 34, 4},
        {Opcode::brsh, INT_MIN, 31, -1},
        {Opcode::and_, 5, -3, 1},
        {Opcode::and_, 5, 0, 0},
        {Opcode::xor_, 5, 0, 1},
        {Opcode::xor_, 5, 9, 0},
        {Opcode::xor_, 0, 0, 0},
        {Opcode::lt, -1, 0, 1},
        {Opcode::lt, 0, 0, 0},
        {Opcode::le, 0, 0, 1},
        {Opcode::le, 1, 0, 0},
        {Opcode::eq, 4, 4, 1},
        {Opcode::eq, 4, -4, 0},
        {Opcode::min, 3, -2, -2},
        {Opcode::min, INT_MIN, INT_MAX, INT_MIN},
        {Opcode::max, 3, -2, 3},
        {Opcode::max, INT_MIN, INT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(bytecode::name(c.op)) + " " + std::to_string(c.x) + " " + std::to_string(c.y));
        op(Opcode::push, 99);  // an element below the operands stays untouched
        op(Opcode::push, c.x);
        op(Opcode::push, c.y);
        op(c.op);
        // Brings the 99 above the result so that it can be compared. For plus 2 3 the stack goes
        // 99 5, then 5 99, then 5 99 99, then 5 1, and the logical and gives 1.
        op(Opcode::swap);
        op(Opcode::push, 99);
        op(Opcode::eq);  // 1 when the element below was kept
        op(Opcode::and_);
        // The logical and reduces the result to 0 or 1, so this piece expects 1 for a nonzero
        // result; the exact value is compared by the second piece.
        EXPECT_EQ(run(), c.expected != 0 ? 1 : 0);
        // Runs the same operation with nothing below its operands, which also covers the case
        // where the result becomes the only element on the stack.
        op(Opcode::push, c.x);
        op(Opcode::push, c.y);
        op(c.op);
        EXPECT_EQ(run(), c.expected);
    }
}

TEST_F(Machine, IntegerFailuresCarryTheTextAndTheFailingInstructionsPosition)
{
    struct Case { Opcode op; int32_t x, y; const char* text; };
    // INT_MIN % 0 must be caught by the zero check, while INT_MIN % -1 gives 0 in the table above.
    // A negative shift count fails instead of being reduced modulo 32.
    const Case cases[] = {
        {Opcode::div, 7, 0, "Division by zero"},
        {Opcode::mod, INT_MIN, 0, "Division by zero"},
        {Opcode::blsh, 1, -1, "Left shift count is negative"},
        {Opcode::brsh, 1, INT_MIN, "Right shift count is negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(bytecode::name(c.op));
        op(Opcode::push, c.x);
        op(Opcode::push, c.y);
        op(c.op);
        const CannotEvaluateExpression e = runFailing();
        EXPECT_STREQ(e.what(), c.text);
        // The two pushes have the positions starting at 100 and 101, so 102 shows that the
        // operator itself is blamed and not the push of the bad operand.
        EXPECT_EQ(e.getPosition(), (QOVA::position_t{102, 103}));
        // The failure carries neither a context text nor a process: the exception leaves the
        // interpreter with an empty context and process index -1.
        EXPECT_TRUE(e.getContext().empty());
        EXPECT_EQ(e.getProcessIndex(), -1);
    }
}

// Where values are computed at compile time (strictIntegers) an integer result beyond 32 bits
// fails at its instruction with "$Overflow"; results at the ends of the range still pass,
// and a run of the model wraps the same operations (the cases above).
TEST_F(Machine, StrictIntegersRefuseResultsBeyondThirtyTwoBits)
{
    // The expected field is read only for cases that do not overflow; the zeros in the overflowing
    // rows are fillers.
    struct Case { Opcode op; int32_t x, y; bool overflows; int32_t expected; };
    // The pairs sit on either side of the limit: 65536 * 32768 is 2^31, one more than INT_MAX,
    // while 65536 * -32768 is -2^31 and fits. INT_MIN / -1 overflows, but INT_MIN % -1 passes
    // because its remainder, 0, is representable.
    const Case cases[] = {
        {Opcode::plus, INT_MAX, 1, true, 0},
        {Opcode::plus, INT_MIN, -1, true, 0},
        {Opcode::plus, INT_MAX, 0, false, INT_MAX},
        {Opcode::plus, INT_MIN, INT_MAX, false, -1},
        {Opcode::minus, INT_MIN, 1, true, 0},
        {Opcode::minus, 0, INT_MIN, true, 0},
        {Opcode::minus, -1, INT_MAX, false, INT_MIN},
        {Opcode::mult, 65536, 32768, true, 0},
        {Opcode::mult, 65536, -32768, false, INT_MIN},
        {Opcode::mult, INT_MIN, -1, true, 0},
        {Opcode::div, INT_MIN, -1, true, 0},
        {Opcode::div, INT_MIN, 1, false, INT_MIN},
        {Opcode::mod, INT_MIN, -1, false, 0},
        // A shift is x times 2^y (x divided by 2^y, rounded down): a count of 32 or more, or
        // bits of x shifted out, is beyond 32 bits (a run takes the count modulo 32 instead).
        {Opcode::blsh, 1, 32, true, 0},
        {Opcode::blsh, 1, 33, true, 0},
        {Opcode::blsh, 0, 32, true, 0},
        {Opcode::blsh, 3, 30, true, 0},
        {Opcode::blsh, 1, 31, true, 0},
        {Opcode::blsh, -3, 30, true, 0},
        {Opcode::blsh, 65536, 16, true, 0},
        {Opcode::blsh, -1, 31, false, INT_MIN},
        {Opcode::blsh, 1, 30, false, 1073741824},
        {Opcode::blsh, -2, 30, false, INT_MIN},
        {Opcode::blsh, 65535, 15, false, 2147450880},
        {Opcode::blsh, 5, 0, false, 5},
        {Opcode::brsh, 1, 32, true, 0},
        {Opcode::brsh, -1, 40, true, 0},
        {Opcode::brsh, INT_MIN, 31, false, -1},
        {Opcode::brsh, INT_MAX, 30, false, 1},
    };
    // The flag belongs to the Program and holds for the rest of this test. The fixture makes a new
    // Program for each test, so it need not be switched back.
    program->strictIntegers = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(bytecode::name(c.op)) + " " + std::to_string(c.x) + " " + std::to_string(c.y));
        op(Opcode::push, c.x);
        op(Opcode::push, c.y);
        op(c.op);
        if (!c.overflows) {
            EXPECT_EQ(run(), c.expected);
            continue;
        }
        const CannotEvaluateExpression e = runFailing();
        EXPECT_STREQ(e.what(), "$Overflow");
        EXPECT_EQ(e.getPosition(), (QOVA::position_t{102, 103}));
    }
    // fint of a double whose truncation is no int32 (a run gives -2147483648 for it).
    struct Truncation { double d; bool overflows; int32_t expected; };
    // What counts is the truncated value, not the double itself: 2147483647.9 is above INT_MAX but
    // truncates to it and passes, while 2147483648.0 fails. NaN and infinity have no truncation
    // and fail as well.
    const Truncation truncations[] = {
        {1e10, true, 0},          {-1e10, true, 0},          {2147483648.0, true, 0},
        {-2147483649.0, true, 0}, {std::nan(""), true, 0},   {HUGE_VAL, true, 0},
        {2147483647.9, false, INT_MAX}, {-2147483648.9, false, INT_MIN}, {-2.7, false, -2},
    };
    for (const Truncation& t : truncations) {
        SCOPED_TRACE(t.d);
        dpush(t.d);
        op(Opcode::double2Int);
        if (t.overflows)
            EXPECT_STREQ(runFailing().what(), "$Overflow");
        else
            EXPECT_EQ(run(), t.expected);
    }
    // The negation and the absolute value of INT_MIN are both 2^31, one beyond the range. INT_MIN
    // + 1 is the smallest operand that works, and gives INT_MAX for both.
    for (const Opcode one : {Opcode::uminus, Opcode::abs}) {
        SCOPED_TRACE(bytecode::name(one));
        op(Opcode::push, INT_MIN);
        op(one);
        EXPECT_STREQ(runFailing().what(), "$Overflow");
        op(Opcode::push, INT_MIN + 1);
        op(one);
        EXPECT_EQ(run(), INT_MAX);
    }
}

TEST_F(Machine, OneOperandOperatorsAndStackShuffles)
{
    struct Case { Opcode op; int32_t x, expected; };
    // Without strictIntegers, negating INT_MIN or taking its absolute value wraps back to INT_MIN.
    // Logical not gives 0 for any nonzero operand, so -3 is treated as true.
    const Case cases[] = {
        {Opcode::uminus, 5, -5}, {Opcode::uminus, INT_MIN, INT_MIN}, {Opcode::abs, -5, 5},
        {Opcode::abs, 5, 5},     {Opcode::abs, INT_MIN, INT_MIN},    {Opcode::not_, 0, 1},
        {Opcode::not_, -3, 0},   {Opcode::nop, 42, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(bytecode::name(c.op));
        op(Opcode::push, c.x);
        op(c.op);
        EXPECT_EQ(run(), c.expected);
    }
    op(Opcode::push, 3);
    op(Opcode::copy);
    op(Opcode::mult);
    EXPECT_EQ(run(), 9);
    // Minus is not symmetric, so it shows the effect of swap: 1 2 becomes 2 1 and gives 1, where
    // the unswapped operands would give -1.
    op(Opcode::push, 1);
    op(Opcode::push, 2);
    op(Opcode::swap);
    op(Opcode::minus);
    EXPECT_EQ(run(), 1);
    op(Opcode::push, 1);
    op(Opcode::push, 2);
    op(Opcode::pop);
    EXPECT_EQ(run(), 1);
}

// ---- variables, stores, arrays ---------------------------------------------------------

TEST_F(Machine, LoadsAndStoresGoThroughTheVariables)
{
    // Written straight into the state, so the loads are tested without depending on a store
    // instruction.
    intOf(b) = -40;
    op(Opcode::lid, b);
    EXPECT_EQ(run(), -40);
    // lid has the variable index as its argument word, while load takes it from the top of the
    // stack; both must read the same value.
    op(Opcode::push, b);
    op(Opcode::load);
    EXPECT_EQ(run(), -40);

    // Store expects the variable index below the value. It consumes the value and leaves the
    // index.
    op(Opcode::push, a);
    op(Opcode::push, 3);
    op(Opcode::store);  // the index stays on top
    EXPECT_EQ(run(), a);
    EXPECT_EQ(intOf(a), 3);

    // storeI has index and value as argument words and pushes the index. storeIPop below performs
    // the same write but leaves the stack alone, so the 5 pushed before it is still the result.
    op(Opcode::storeI, b, 17);
    EXPECT_EQ(run(), b);
    EXPECT_EQ(intOf(b), 17);
    op(Opcode::push, 5);
    op(Opcode::storeIPop, b, -17);
    EXPECT_EQ(run(), 5);
    EXPECT_EQ(intOf(b), -17);

    // Increment adds the top to the variable named below it and keeps that index on the stack: -17
    // + 20 gives 3.
    op(Opcode::push, b);
    op(Opcode::push, 20);
    op(Opcode::increment);
    EXPECT_EQ(run(), b);
    EXPECT_EQ(intOf(b), 3);
}

TEST_F(Machine, BlockLoadsStoresAssignmentsAndComparisons)
{
    // The base index goes first and the values in element order, so the value pushed last ends up
    // in the last element. storeN removes the three values and leaves the base.
    op(Opcode::push, v0);
    op(Opcode::push, 10);
    op(Opcode::push, 20);
    op(Opcode::push, 30);
    op(Opcode::storeN, 3);
    EXPECT_EQ(run(), v0);
    EXPECT_EQ(intOf(v0), 10);
    EXPECT_EQ(intOf(v0 + 1), 20);
    EXPECT_EQ(intOf(v0 + 2), 30);

    // The two operators make the order of the loaded elements visible: 10 + (20 - 30) is 0, while
    // the reverse order would give 30 + (20 - 10) = 40.
    op(Opcode::push, v0);
    op(Opcode::loadN, 3);  // 10 20 30, 30 on top
    op(Opcode::minus);     // 20 - 30
    op(Opcode::plus);      // 10 + -10
    EXPECT_EQ(run(), 0);

    op(Opcode::push, 7);
    op(Opcode::push, v0);
    op(Opcode::loadN, 0);  // only pops the base
    EXPECT_EQ(run(), 7);

    // The second block still holds zeros here, so the comparison with 10 20 30 answers 0. After
    // assignN has copied the block, the same comparison answers 1.
    op(Opcode::push, w0);
    op(Opcode::push, v0);
    op(Opcode::compareN, 3);
    EXPECT_EQ(run(), 0);
    // assignN takes the destination below the source and leaves the destination index as its
    // result.
    op(Opcode::push, w0);
    op(Opcode::push, v0);
    op(Opcode::assignN, 3);
    EXPECT_EQ(run(), w0);
    EXPECT_EQ(intOf(w0 + 2), 30);
    op(Opcode::push, w0);
    op(Opcode::push, v0);
    op(Opcode::compareN, 3);
    EXPECT_EQ(run(), 1);
    // Two blocks of length 0 are equal whatever the indices; both operands are still replaced by
    // the answer 1.
    op(Opcode::push, a);
    op(Opcode::push, b);
    op(Opcode::compareN, 0);
    EXPECT_EQ(run(), 1);
}

TEST_F(Machine, RefusedWritesFailNamingValueAndVariableAndChangeNothing)
{
    intOf(a) = 1;
    // The range of this variable is 0..3, so 4 is the smallest value refused at the upper end.
    op(Opcode::push, a);
    op(Opcode::push, 4);
    op(Opcode::store);
    CannotEvaluateExpression e = runFailing();
    EXPECT_STREQ(e.what(), "Assignment of value '4' to variable 'a' is out of range");
    EXPECT_EQ(e.getPosition(), (QOVA::position_t{102, 103}));
    EXPECT_EQ(intOf(a), 1);

    // The variant with argument words makes the same range check and composes the same text as the
    // store that takes its operands from the stack.
    op(Opcode::storeIPop, a, -1);
    EXPECT_STREQ(runFailing().what(), "Assignment of value '-1' to variable 'a' is out of range");

    // storeN stops at the first refused value: earlier cells are written, later not.
    op(Opcode::push, v0);
    op(Opcode::push, 5);
    // Outside the -1000..1000 of the block's variables and placed in the middle, so the test sees
    // a write before the refused one as well as one after it. A failed block store therefore
    // leaves a partly changed state.
    op(Opcode::push, 5000);
    op(Opcode::push, 6);
    op(Opcode::storeN, 3);
    EXPECT_STREQ(runFailing().what(), "Assignment of value '5000' to variable 'v1' is out of range");
    EXPECT_EQ(intOf(v0), 5);
    EXPECT_EQ(intOf(v0 + 1), 0);
    EXPECT_EQ(intOf(v0 + 2), 0);

    // assignN names the destination and the copied value.
    intOf(w0) = 999;
    op(Opcode::push, a);
    op(Opcode::push, w0);
    op(Opcode::assignN, 1);
    EXPECT_STREQ(runFailing().what(), "Assignment of value '999' to variable 'a' is out of range");

    // The check is made on the sum, not on the increment: 1 + 3 is 4, above the upper bound 3. The
    // variable keeps its old value.
    op(Opcode::push, a);
    op(Opcode::push, 3);
    op(Opcode::increment);
    EXPECT_STREQ(runFailing().what(), "Increment variable 'a' is out of range");
    EXPECT_EQ(intOf(a), 1);
}

TEST_F(Machine, ArrayElementsAndIndexFailures)
{
    // Elements of size 1 at v0; the declared lower index is 1.
    intOf(v0 + 2) = 77;
    // The operand of array is an offset from the first element, so 2 selects the third. The
    // arguments are the number of elements, the element size and the declared lower index; the
    // last of these affects the text of a failure, not the address.
    op(Opcode::push, v0);
    op(Opcode::push, 2);
    op(Opcode::array, 3, 1, 1);
    op(Opcode::load);
    EXPECT_EQ(run(), 77);

    struct Case { int32_t k, n, low; const char* text; };
    // The texts show declared indices: offset 3 with lower index 1 is reported as index 4 of 1..3.
    // In the last case, INT_MAX + INT_MAX = 4294967294 and the upper end 2147483648 exceed 32
    // bits, so these sums need a wider type.
    const Case cases[] = {
        {3, 3, 1, "Index value 4 is out of range. Array range = 1..3"},
        {-1, 3, 0, "Index value -1 is out of range. Array range = 0..2"},
        {INT_MAX, 2, INT_MAX, "Index value 4294967294 is out of range. Array range = 2147483647..2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        op(Opcode::push, v0);
        op(Opcode::push, c.k);
        op(Opcode::array, c.n, 1, c.low);
        const CannotEvaluateExpression e = runFailing();
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.getPosition(), (QOVA::position_t{102, 103}));
    }
    // Element size 2: element 1 of a block of 3 pairs starts two cells on.
    op(Opcode::push, v0);
    // The offset is multiplied by the element size: 1 * 2 puts the result two variables after the
    // base.
    op(Opcode::push, 1);
    op(Opcode::array, 3, 2, 0);
    EXPECT_EQ(run(), v0 + 2);
}

TEST_F(Machine, VariableIndicesOutsideTheTableFailInsteadOfReachingMemory)
{
    // The first index past the end of the variable table, which catches a check that allows one
    // index too many.
    const int32_t beyond = static_cast<int32_t>(system->variableCount());
    struct Case { const char* name; int32_t index; bool viaLid; };
    const Case cases[] = {{"lid beyond", beyond, true}, {"load negative", -1, false},
                          {"load far", INT_MAX, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index can arrive as an argument word or from the stack, and either way has to be
        // compared with the table before it is used.
        if (c.viaLid) {
            op(Opcode::lid, c.index);
        } else {
            op(Opcode::push, c.index);
            op(Opcode::load);
        }
        EXPECT_EQ(std::string(runFailing().what()),
                  "Variable index " + std::to_string(c.index) + " is out of range");
    }
    op(Opcode::storeIPop, beyond, 1);
    EXPECT_EQ(std::string(runFailing().what()), "Variable index " + std::to_string(beyond) + " is out of range");
    // The bad index lies below the value here, so the check has to look at the store's destination
    // and not at the top of the stack.
    op(Opcode::push, -5);
    op(Opcode::push, 1);
    op(Opcode::store);
    EXPECT_STREQ(runFailing().what(), "Variable index -5 is out of range");
}

// ---- control -----------------------------------------------------------------------------

TEST_F(Machine, JumpsAndAssertions)
{
    // if (0) 1 else 2
    op(Opcode::push, 0);
    // The position is kept because the target is not known yet. The 0 emitted as the argument is a
    // placeholder, overwritten once both branches are in place.
    const int32_t jmpz = program->size();
    op(Opcode::jmpz, 0);
    op(Opcode::push, 1);
    const int32_t jmp = program->size();
    op(Opcode::jmp, 0);
    const int32_t elseBranch = program->size();
    op(Opcode::push, 2);
    const int32_t end = program->size();
    // The argument word follows its opcode, hence the + 1, and targets are absolute code
    // positions. Both have to be set before run(), which would otherwise follow the placeholders.
    program->setArgument(jmpz + 1, elseBranch);
    program->setArgument(jmp + 1, end);
    EXPECT_EQ(run(), 2);

    // A nonzero condition is consumed and the value below it becomes the result again. The zero
    // condition that follows fails at instruction 1 of its piece, hence position 101.
    op(Opcode::push, 5);
    op(Opcode::push, 3);
    op(Opcode::assert_);
    EXPECT_EQ(run(), 5);
    op(Opcode::push, 0);
    op(Opcode::assert_);
    const CannotEvaluateExpression e = runFailing();
    EXPECT_STREQ(e.what(), "Assertion failure");
    EXPECT_EQ(e.getPosition(), (QOVA::position_t{101, 102}));
}

TEST_F(Machine, CallAndReturnRestoreTheCallersStack)
{
    // jmp over the function; function: storeIPop b, 42; push 1; push 2; return
    op(Opcode::jmp, 0);
    // The jump is the first instruction of the piece, so its position equals start.
    const int32_t jump = start;
    const int32_t entry = program->size();
    op(Opcode::storeIPop, b, 42);
    op(Opcode::push, 1);
    op(Opcode::push, 2);
    op(Opcode::return_);
    program->setArgument(jump + 1, program->size());
    // A function is called through a variable holding its entry position: the caller pushes the
    // variable's index, and call looks up the value.
    const int32_t fn = system->addIntConstant(entry, false)->getIndex();
    op(Opcode::push, 11);
    op(Opcode::push, 22);
    op(Opcode::push, fn);
    op(Opcode::call);
    // The callee left 1 and 2 on its part of the stack. If return did not drop them, this would
    // compute 1 - 2 = -1 instead of 11 - 22 = -11.
    op(Opcode::minus);  // 11 - 22: the callee's pushes are gone
    EXPECT_EQ(run(), -11);
    EXPECT_EQ(intOf(b), 42);

    // A callee that pushes nothing.
    op(Opcode::jmp, 0);
    // The preceding run() has called begin(), so start again points at the jump of this new piece.
    const int32_t jump2 = start;
    const int32_t entry2 = program->size();
    op(Opcode::return_);
    program->setArgument(jump2 + 1, program->size());
    const int32_t fn2 = system->addIntConstant(entry2, false)->getIndex();
    op(Opcode::push, 5);
    op(Opcode::push, fn2);
    op(Opcode::call);
    EXPECT_EQ(run(), 5);
}

TEST_F(Machine, UnboundedRecursionFailsAndDeepFiniteRecursionRuns)
{
    // f(): b := b - 1 ... recursion while the counter variable v0 > 0:
    //   entry: lid v0; jmpz end; push v0; push -1; increment; pop; push fn; call; end: return
    const int32_t fnVariable = system->addIntConstant(0, false)->getIndex();
    op(Opcode::jmp, 0);
    const int32_t jump = start;
    const int32_t entry = program->size();
    // The counter decides whether to recurse: at 0 the jump leads straight to the return,
    // otherwise it is lowered by one and the function calls itself.
    op(Opcode::lid, v0);
    const int32_t test = program->size();
    op(Opcode::jmpz, 0);
    op(Opcode::push, v0);
    op(Opcode::push, -1);
    op(Opcode::increment);
    op(Opcode::pop);
    op(Opcode::push, fnVariable);
    op(Opcode::call);
    const int32_t end = program->size();
    op(Opcode::return_);
    program->setArgument(test + 1, end);
    program->setArgument(jump + 1, program->size());
    // Supplies the entry position now that it is known. The call instructions read the variable
    // when they run, so the code emitted earlier needs no change.
    system->variableAt(static_cast<size_t>(fnVariable))->assign(context, entry);

    // 1000 nested calls need more than the initial stack: it grows.
    intOf(v0) = 1000;
    op(Opcode::push, 9);
    op(Opcode::push, fnVariable);
    op(Opcode::call);
    // The position must be saved before run() moves start; the test executes this piece once more
    // at the end.
    const int32_t deep = start;
    EXPECT_EQ(run(), 9);
    EXPECT_EQ(intOf(v0), 0);
    // The growth is kept after the run, and the size reported by the Program must agree with the
    // vector that holds the cells.
    EXPECT_GT(program->getIntStack().size(), Program::kInitialIntStackSize);
    EXPECT_EQ(program->getIntStackSize(), program->getIntStack().size());

    // Unbounded: the counter never reaches 0 (v1 := 1 each time is not the test variable).
    intOf(v0) = 1000;
    op(Opcode::jmp, 0);
    const int32_t jump2 = start;
    const int32_t entry2 = program->size();
    // The body has to name its own function variable before that variable is created. It assumes
    // the next constant gets the following index, which the ASSERT_EQ below confirms before
    // anything runs.
    op(Opcode::push, fnVariable + 1);
    op(Opcode::call);
    op(Opcode::return_);
    program->setArgument(jump2 + 1, program->size());
    const int32_t fn2 = system->addIntConstant(entry2, false)->getIndex();
    ASSERT_EQ(fn2, fnVariable + 1);
    op(Opcode::push, fn2);
    op(Opcode::call);
    const CannotEvaluateExpression e = runFailing();
    EXPECT_STREQ(e.what(), bytecode::interpreter_message::kStackOverflow);
    // The stack may have grown during the runaway recursion, but the run must fail before it
    // exceeds the cap.
    EXPECT_LE(program->getIntStack().size(), bytecode::kMaxIntStackCells);

    // The program still runs normally afterwards.
    intOf(v0) = 3;
    // Starts at the earlier piece with the counter at 3. The correct 9 shows that the overflow
    // left no frames or stack marks behind that would disturb a later run.
    const int32_t index = program->execute(context, deep);
    EXPECT_EQ(program->getIntStack()[static_cast<size_t>(index)], 9);
}

TEST_F(Machine, InstructionLimitStopsEndlessLoopsWithThePositionBeforeTheTarget)
{
    // The limit is shared by the whole process, so the destructor restores it even when an
    // exception leaves the test; otherwise later tests would stop after a few instructions.
    struct LimitGuard
    {
        uint32_t saved = bytecode::instructionLimit();
        ~LimitGuard() { bytecode::setInstructionLimit(saved); }
    } guard;
    // With a limit of 10, eight counted instructions pass and the ninth fails, so the count
    // effectively begins at 1. The halt does not add to it.
    bytecode::setInstructionLimit(10);
    // Eight counted instructions and halt run: the counter reaches 9.
    for (int k = 0; k < 8; ++k) op(Opcode::nop);
    EXPECT_EQ(run(), 0);
    // The ninth counted instruction makes it 10: the run fails after its effect.
    for (int k = 0; k < 8; ++k) op(Opcode::nop);
    // Instruction 8 of the piece, hence position 108. The limit is tested after the instruction
    // has done its work, so the variable already holds 12 when the run fails.
    op(Opcode::storeIPop, b, 12);
    CannotEvaluateExpression e = runFailing();
    EXPECT_STREQ(e.what(), "Instructions limit (4B) reached, infinite loop?");
    EXPECT_EQ(e.getPosition(), (QOVA::position_t{108, 109}));
    EXPECT_EQ(intOf(b), 12);

    // A jump to itself: the failure carries the position of the word before the target.
    op(Opcode::push, 1);
    // The position of the jump itself, giving a loop of one instruction. The push before it
    // supplies a preceding word whose position can be recognised in the failure.
    const int32_t self = program->size();
    op(Opcode::jmp, self);
    e = runFailing();
    EXPECT_STREQ(e.what(), "Instructions limit (4B) reached, infinite loop?");
    EXPECT_EQ(e.getPosition(), (QOVA::position_t{100, 101}));  // the push's argument word
}

/** A context that runs another piece of the same Program whenever it reads one slot. */
class ReentrantContext : public EvaluationContext
{
public:
    using EvaluationContext::EvaluationContext;
    // Starts a nested run in the middle of an outer instruction that reads a variable. The inner
    // code must not read the trigger slot itself, since it runs with this same context and would
    // start itself again without end.
    int32_t getInt(size_t index) override
    {
        if (index == trigger && program != nullptr) {
            // The answered index refers to the shared integer stack, above the outer run's cells,
            // so the result is fetched before anything else runs.
            const int32_t result = program->execute(*this, innerStart);
            return program->getIntStack()[static_cast<size_t>(result)];
        }
        return EvaluationContext::getInt(index);
    }
    // While this is null the class behaves like its base, and the trigger is ignored.
    Program* program = nullptr;
    // A slot of the state, not a variable index: getInt is called with the former, so the test
    // converts with getStateIndex.
    size_t trigger = 0;
    int32_t innerStart = 0;
};

TEST_F(Machine, NestedRunKeepsTheOuterRunsStacks)
{
    // Inner code: pushes and computes a lot on both stacks, answers 1000.
    for (int k = 0; k < 20; ++k) op(Opcode::push, -5);
    for (int k = 0; k < 19; ++k) op(Opcode::plus);
    op(Opcode::pop);
    // These ten doubles are left on the stack on purpose; the outer run must continue with its own
    // double top and not with what the inner run leaves.
    for (int k = 0; k < 10; ++k) dpush(-1.0);
    op(Opcode::push, 1000);
    const int32_t inner = start;
    // The inner piece is finished by hand and not through run(), because it should only be
    // executed from inside the context.
    op(Opcode::halt);
    count = 0;
    begin();

    ReentrantContext reentrant(&state, &clocks);
    reentrant.program = program.get();
    reentrant.trigger = system->variableAt(static_cast<size_t>(b))->getStateIndex();
    reentrant.innerStart = inner;

    // Outer: 1 2 3 on the int stack, 0.5 on the double stack, then read b (runs the inner code).
    op(Opcode::push, 1);
    op(Opcode::push, 2);
    op(Opcode::push, 3);
    dpush(0.5);
    op(Opcode::lid, b);
    op(Opcode::plus);
    op(Opcode::plus);
    op(Opcode::plus);  // 1 + 2 + 3 + 1000
    // Joins both stacks in one result: 0.5 + 1006.0 is 1006.5 and truncates to 1006. Had an inner
    // -1.0 replaced the 0.5, the result would be 1005.
    op(Opcode::int2Double);
    op(Opcode::doublePlus);
    op(Opcode::double2Int);  // 1006.5 truncated
    op(Opcode::halt);
    const int32_t index = program->execute(reentrant, start);
    EXPECT_EQ(program->getIntStack()[static_cast<size_t>(index)], 1006);
    // Zero means that no run is active; a mark left behind would make the next outermost run count
    // as a nested one.
    EXPECT_EQ(program->intStackInUse, 0u);
    EXPECT_EQ(program->doubleStackInUse, 0u);
}

TEST_F(Machine, BadOpcodeAndBadJumpTargetAreBugs)
{
    // A target far beyond the end of the code. It is reported as a Bug and not as an evaluation
    // failure, because it means that the code itself is malformed.
    op(Opcode::jmp, 1 << 30);
    EXPECT_THROW(run(), Bug);
    count = 0;
    begin();
    // Reserves a bare word and writes the number 200 where an opcode is expected, which the emit
    // calls could not do since they take an Opcode.
    const int32_t at = program->reserve(QOVA::position_t{}, 1);
    program->setArgument(at, 200);
    EXPECT_THROW(program->execute(context, at), Bug);
    // The start position given to execute is checked like a jump target, so a run cannot begin
    // past the end of the code.
    EXPECT_THROW(program->execute(context, program->size() + 5), Bug);
}

// ---- clocks --------------------------------------------------------------------------------

/** Records the constraints handed to the clock valuation. */
class RecordingContext : public EvaluationContext
{
public:
    using EvaluationContext::EvaluationContext;
    // Keeps what the interpreter passes and answers with a value the test chooses, so the encoding
    // of the bound and the handling of the answer can be tested separately and without a real
    // zone.
    bool tighten(const dbm::clock_constraint_t* constraints, size_t n) override
    {
        for (size_t k = 0; k < n; ++k) seen.push_back(constraints[k]);
        return answer;
    }
    bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) override
    {
        doubles.push_back({i, j, strict, bound});
        return answer;
    }
    struct DoubleTest { int32_t i, j; bool strict; double bound; };
    std::vector<dbm::clock_constraint_t> seen;
    std::vector<DoubleTest> doubles;
    bool answer = true;
};

TEST_F(Machine, ClockConstraintsHandTheRawBoundToTheContext)
{
    RecordingContext recording(&state, &clocks);
    struct Case { int32_t b; int32_t strict; dbm::packed_bound_t raw; };
    // The raw bound is twice the number, plus one when the comparison is not strict: 3 gives 7 for
    // <= and 6 for <, and -2 gives -3 and -4. Values too large become infinity, and INT_MIN is
    // raised to -0x3fffffff before encoding, so the doubling cannot overflow.
    const Case cases[] = {
        {3, 0, 7}, {3, 1, 6}, {-2, 0, -3}, {-2, 1, -4},
        {INT_MAX, 0, dbm::kInfinity}, {0x3fffffff, 1, dbm::kInfinity},
        {INT_MIN, 0, -2 * 0x3fffffff + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.b) + (c.strict ? " <" : " <="));
        recording.seen.clear();
        // The two clock indices are pushed first and the bound last; the strictness is an argument
        // word of the instruction.
        op(Opcode::push, 2);
        op(Opcode::push, 3);
        op(Opcode::push, c.b);
        op(Opcode::cexpr, c.strict);
        op(Opcode::halt);
        // run() uses the fixture's own context, so the pieces for the recording one are ended,
        // executed and reset by hand.
        const int32_t index = program->execute(recording, start);
        count = 0;
        begin();
        EXPECT_EQ(program->getIntStack()[static_cast<size_t>(index)], 1);
        ASSERT_EQ(recording.seen.size(), 1u);
        EXPECT_EQ(recording.seen[0].i, 2u);
        EXPECT_EQ(recording.seen[0].j, 3u);
        EXPECT_EQ(recording.seen[0].bound, c.raw);
    }
    recording.answer = false;
    recording.seen.clear();
    // This form carries both clocks and an already encoded bound as argument words: 11 must arrive
    // unchanged and must not be encoded a second time. The refusing context turns the result into
    // 0.
    op(Opcode::cexpri, 1, 0, 11);
    op(Opcode::halt);
    int32_t index = program->execute(recording, start);
    count = 0;
    begin();
    EXPECT_EQ(program->getIntStack()[static_cast<size_t>(index)], 0);
    ASSERT_EQ(recording.seen.size(), 1u);
    EXPECT_EQ(recording.seen[0].bound, 11);

    // cdexpr tests with the double bound and the strictness flag.
    recording.answer = true;
    // The clock indices come from the integer stack and the bound from the double stack; the
    // argument 1 marks the test as strict.
    op(Opcode::push, 3);
    op(Opcode::push, 0);
    dpush(2.5);
    op(Opcode::cdexpr, 1);
    op(Opcode::halt);
    index = program->execute(recording, start);
    count = 0;
    begin();
    EXPECT_EQ(program->getIntStack()[static_cast<size_t>(index)], 1);
    ASSERT_EQ(recording.doubles.size(), 1u);
    EXPECT_EQ(recording.doubles[0].i, 3);
    EXPECT_EQ(recording.doubles[0].j, 0);
    EXPECT_TRUE(recording.doubles[0].strict);
    EXPECT_EQ(recording.doubles[0].bound, 2.5);
}

TEST_F(Machine, CdexpriIsANonStrictTestReadingOnlyItsOwnWords)
{
    // Written by hand: the emitter never produces it.
    const int32_t at = program->reserve(QOVA::position_t{}, 6);
    program->setOpcode(at, Opcode::cdexpri);
    program->setArgument(at + 1, 3);  // x_3 = 4.0
    program->setArgument(at + 2, 2);  // x_2 = 1.5
    program->setArgument(at + 3, Program::lowWord(2.5));
    program->setArgument(at + 4, Program::highWord(2.5));
    program->setOpcode(at + 5, Opcode::halt);
    // The difference equals the bound exactly, so the answer 1 shows that the comparison is not
    // strict.
    int32_t index = program->execute(context, at);
    EXPECT_EQ(program->getIntStack()[static_cast<size_t>(index)], 1);  // 4.0 - 1.5 <= 2.5
    // Replaces only the bound, in place and low word first. Now 2.5 <= 2.4 is false, so the
    // instruction does read its operand from these words.
    program->setArgument(at + 3, Program::lowWord(2.4));
    program->setArgument(at + 4, Program::highWord(2.4));
    index = program->execute(context, at);
    EXPECT_EQ(program->getIntStack()[static_cast<size_t>(index)], 0);
}

TEST_F(Machine, ClockLoadsStoresAndCopies)
{
    // The value of a clock variable is its clock index. Loads take that clock index, whereas
    // stores take the variable index and resolve it themselves; confusing the two would address
    // another clock.
    const int32_t cx = system->variableAt(static_cast<size_t>(x))->getValue(context);  // clock index of x
    ASSERT_EQ(cx, 2);
    op(Opcode::push, cx);
    op(Opcode::clockLoad);
    op(Opcode::doubleRet);
    run();
    EXPECT_EQ(context.doubleResult, 1.5);

    op(Opcode::push, cx);
    // Loads two neighbouring clocks in order, the second on top: 1.5 - 4.0 gives -2.5, and the
    // reverse order would give 2.5.
    op(Opcode::clockLoadN, 2);  // 1.5 4.0
    op(Opcode::doubleMinus);
    EXPECT_EQ(runDouble(), -2.5);

    op(Opcode::push, x);
    dpush(7.0);
    op(Opcode::clockStore);
    EXPECT_EQ(run(), x);
    EXPECT_EQ(clocks.values[2], 7.0);

    // x and y are neighbours in the variable table, so a block of two starting at x covers both;
    // the first double pushed goes to x.
    op(Opcode::push, x);
    dpush(8.0);
    dpush(9.0);
    op(Opcode::clockStoreN, 2);
    EXPECT_EQ(run(), x);
    EXPECT_EQ(clocks.values[2], 8.0);
    EXPECT_EQ(clocks.values[3], 9.0);

    // The destination is given as a variable index, but the source as a clock index. clockCopyN
    // below takes variable indices for both.
    op(Opcode::push, x);
    op(Opcode::push, 3);  // clock index of y
    op(Opcode::clockCopy);
    EXPECT_EQ(run(), x);
    EXPECT_EQ(clocks.values[2], 9.0);

    clocks.values[2] = 1.0;
    op(Opcode::push, y);
    op(Opcode::push, x);
    op(Opcode::clockCopyN, 1);
    EXPECT_EQ(run(), y);
    EXPECT_EQ(clocks.values[3], 1.0);

    op(Opcode::push, y);
    op(Opcode::push, x);
    op(Opcode::clockCopyN, 0);  // only the stack effect
    EXPECT_EQ(run(), y);
    // A variable that is not a clock never serves as a clock index.
    op(Opcode::push, b);
    dpush(1.0);
    op(Opcode::clockStore);
    EXPECT_THROW(run(), Bug);
    count = 0;
    begin();
    op(Opcode::push, x);
    op(Opcode::push, b);
    op(Opcode::clockCopyN, 1);
    EXPECT_THROW(run(), Bug);
    count = 0;
    begin();
}

// ---- doubles -------------------------------------------------------------------------------

TEST_F(Machine, DoubleTransfersAndConversions)
{
    // As with integer stores, the variable index remains on the integer stack while the value is
    // taken from the double stack.
    op(Opcode::push, f);
    dpush(2.75);
    op(Opcode::doubleStore);
    EXPECT_EQ(run(), f);
    EXPECT_EQ(state.doubleValues[0], 2.75);

    op(Opcode::push, f);
    op(Opcode::doubleLoad);
    // doubleRet hands the double on top to the context, which is where a caller of execute finds a
    // floating point result.
    op(Opcode::doubleRet);
    run();
    EXPECT_EQ(context.doubleResult, 2.75);

    op(Opcode::push, g);
    op(Opcode::push, f);
    op(Opcode::doubleAssignN, 1);
    EXPECT_EQ(run(), g);
    EXPECT_EQ(state.doubleValues[1], 2.75);

    // The block covers f and g, and the division after the load shows the order: -1 / -2 is 0.5,
    // where swapped elements would give 2.
    op(Opcode::push, f);
    dpush(-1.0);
    dpush(-2.0);
    op(Opcode::doubleStoreN, 2);
    run();
    EXPECT_EQ(state.doubleValues[0], -1.0);
    EXPECT_EQ(state.doubleValues[1], -2.0);
    op(Opcode::push, f);
    op(Opcode::doubleLoadN, 2);
    op(Opcode::doubleDiv);
    EXPECT_EQ(runDouble(), 0.5);

    struct Case { double d; int32_t expected; };
    // Outside strictIntegers a double without an int32 truncation gives INT_MIN instead of
    // failing, for values that are too large as well as too small. The last two rows do fit after
    // truncation and are ordinary results.
    const Case truncations[] = {{-2.7, -2}, {2.7, 2}, {1e10, INT_MIN}, {-1e10, INT_MIN},
                                {std::nan(""), INT_MIN}, {2147483647.9, INT_MAX}, {-2147483648.5, INT_MIN}};
    for (const Case& c : truncations) {
        SCOPED_TRACE(c.d);
        dpush(c.d);
        op(Opcode::double2Int);
        EXPECT_EQ(run(), c.expected);
    }
    op(Opcode::push, -7);
    op(Opcode::int2Double);
    EXPECT_EQ(runDouble(), -7.0);
    // The numerator is pushed first, so 1 and 4 give 0.25. A zero denominator fails in the same
    // way as an integer division by zero.
    op(Opcode::push, 1);
    op(Opcode::push, 4);
    op(Opcode::rational2Double);
    EXPECT_EQ(runDouble(), 0.25);
    op(Opcode::push, 1);
    op(Opcode::push, 0);
    op(Opcode::rational2Double);
    EXPECT_STREQ(runFailing().what(), "Division by zero");
}

TEST_F(Machine, RefusedDoubleStoreIsReportedLikeTheIntegerStore)
{
    intOf(a) = 2;
    op(Opcode::push, a);
    // The range check works on the truncated 10, but the text shows the double as it was given,
    // 10.5.
    dpush(10.5);  // truncated 10 is outside 0..3
    op(Opcode::doubleStore);
    const CannotEvaluateExpression e = runFailing();
    EXPECT_STREQ(e.what(), "Assignment of value '10.5' to variable 'a' is out of range");
    EXPECT_EQ(e.getPosition(), (QOVA::position_t{102, 103}));
    EXPECT_EQ(intOf(a), 2);
}

TEST_F(Machine, DoubleArithmeticComparisonsAndNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { Opcode op; double p, q, expected; };
    // The tiny divisors 1e-16 and 1e-300 divide normally, so only a divisor of exactly zero is
    // refused. With a NaN as second operand, min and max keep the first.
    const Case cases[] = {
        {Opcode::doublePlus, 1.5, 2.25, 3.75}, {Opcode::doubleMinus, 1.5, 2.25, -0.75},
        {Opcode::doubleMul, 1.5, -2.0, -3.0},  {Opcode::doubleDiv, 1.0, 4.0, 0.25},
        {Opcode::doubleDiv, 1.0, 1e-16, 1e16}, {Opcode::doubleDiv, 3.0, 1e-300, 3e300},
        {Opcode::doubleMin, 1.0, 2.0, 1.0},    {Opcode::doubleMin, 2.0, 1.0, 1.0},
        {Opcode::doubleMin, 1.0, nan, 1.0},    {Opcode::doubleMax, 1.0, nan, 1.0},
        {Opcode::doubleMax, 1.0, 2.0, 2.0},    {Opcode::doublePow, -8.0, 3.0, -512.0},
        {Opcode::doublePow, 2.0, 0.5, std::sqrt(2.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(bytecode::name(c.op)) + " " + std::to_string(c.p) + " " + std::to_string(c.q));
        dpush(c.p);
        dpush(c.q);
        op(c.op);
        EXPECT_EQ(runDouble(), c.expected);
    }
    // A NaN operand of min or max: the first operand is kept.
    dpush(nan);
    dpush(1.0);
    op(Opcode::doubleMin);
    EXPECT_TRUE(std::isnan(runDouble()));
    // Division by zero: of either sign; a NaN divisor divides.
    for (double zero : {0.0, -0.0}) {
        // Both signs of zero have to fail; plain floating point division would give an infinity
        // instead.
        dpush(1.0);
        dpush(zero);
        op(Opcode::doubleDiv);
        EXPECT_STREQ(runFailing().what(), "Division by zero");
    }
    dpush(1.0);
    dpush(nan);
    op(Opcode::doubleDiv);
    EXPECT_TRUE(std::isnan(runDouble()));
    dpush(0.0);
    op(Opcode::doubleNeg);
    // Tests the sign bit because 0.0 and -0.0 compare equal, so an EXPECT_EQ could not tell a
    // negated zero from an unchanged one.
    EXPECT_TRUE(std::signbit(runDouble()));

    struct Compare { Opcode op; double p, q; int32_t expected; };
    // Comparisons follow floating point rules: a NaN on either side gives 0, even for equality
    // with itself, and the two zeros are equal.
    const Compare comparisons[] = {
        {Opcode::doubleEQ, 1.0, 1.0, 1}, {Opcode::doubleEQ, nan, nan, 0},  {Opcode::doubleLT, 1.0, 2.0, 1},
        {Opcode::doubleLT, 2.0, 1.0, 0}, {Opcode::doubleLT, nan, 2.5, 0},  {Opcode::doubleLT, 2.5, nan, 0},
        {Opcode::doubleLE, 2.0, 2.0, 1}, {Opcode::doubleLE, nan, 2.5, 0},  {Opcode::doubleLE, 2.5, nan, 0},
        {Opcode::doubleEQ, 0.0, -0.0, 1},
    };
    for (const Compare& c : comparisons) {
        SCOPED_TRACE(std::string(bytecode::name(c.op)) + " " + std::to_string(c.p) + " " + std::to_string(c.q));
        // The operands are on the double stack and the answer goes to the integer stack, so it
        // must be pushed on top of the 55 and not replace it. After swap and pop only the answer
        // remains.
        op(Opcode::push, 55);
        dpush(c.p);
        dpush(c.q);
        op(c.op);
        op(Opcode::swap);
        op(Opcode::pop);  // the 55 below the result was kept
        EXPECT_EQ(run(), c.expected);
        // Both double operands have been consumed.
        EXPECT_EQ(program->doubleResultTop, 0u);
    }
}

TEST_F(Machine, MathematicalFunctionsWithTheirFailureTexts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A null failure means that the call succeeds with the expected value; otherwise the expected
    // field is not looked at.
    struct Case { Opcode op; double p; double expected; const char* failure; };
    // The cases sit at the edges of each domain. Zero of either sign is refused by the logarithms
    // but accepted by sqrt, which keeps the sign. ATanH accepts -1 and 1 and gives infinities.
    // Cbrt refuses negative numbers although a real root exists. Round moves halves away from
    // zero: 2.5 to 3, -2.5 to -3.
    const Case cases[] = {
        {Opcode::doubleFAbs, -2.5, 2.5, nullptr},
        {Opcode::doubleExp, 0.0, 1.0, nullptr},
        {Opcode::doubleExp2, 10.0, 1024.0, nullptr},
        {Opcode::doubleExpM1, 0.0, 0.0, nullptr},
        {Opcode::doubleLn, 1.0, 0.0, nullptr},
        {Opcode::doubleLn, 0.0, 0.0, "Ln of non-positive number"},
        {Opcode::doubleLn, -1.0, 0.0, "Ln of non-positive number"},
        {Opcode::doubleLog, 1000.0, 3.0, nullptr},
        {Opcode::doubleLog, 0.0, 0.0, "Log of non-positive number"},
        {Opcode::doubleLog10, 100.0, 2.0, nullptr},
        {Opcode::doubleLog10, -0.0, 0.0, "Log10 of non-positive number"},
        {Opcode::doubleLog2, 8.0, 3.0, nullptr},
        {Opcode::doubleLog2, -3.0, 0.0, "Log2 of non-positive number"},
        {Opcode::doubleLog1P, 0.0, 0.0, nullptr},
        {Opcode::doubleLog1P, -1.0, 0.0, "Log1p of smaller than -1 number"},
        {Opcode::doubleSqrt, 9.0, 3.0, nullptr},
        {Opcode::doubleSqrt, -0.0, -0.0, nullptr},
        {Opcode::doubleSqrt, -1e-300, 0.0, "Sqrt of negative number"},
        {Opcode::doubleCbrt, 27.0, 3.0, nullptr},
        {Opcode::doubleCbrt, -8.0, 0.0, "Cbrt of negative number"},
        {Opcode::doubleSin, 0.0, 0.0, nullptr},
        {Opcode::doubleCos, 0.0, 1.0, nullptr},
        {Opcode::doubleTan, 0.0, 0.0, nullptr},
        {Opcode::doubleASin, 1.0, std::asin(1.0), nullptr},
        {Opcode::doubleASin, 1.5, 0.0, "ASin of number outside [-1,1]"},
        {Opcode::doubleACos, 1.0, 0.0, nullptr},
        {Opcode::doubleACos, -1.01, 0.0, "ACos of number outside [-1,1]"},
        {Opcode::doubleATan, 0.0, 0.0, nullptr},
        {Opcode::doubleSinH, 0.0, 0.0, nullptr},
        {Opcode::doubleCosH, 0.0, 1.0, nullptr},
        {Opcode::doubleTanH, 0.0, 0.0, nullptr},
        {Opcode::doubleASinH, 0.0, 0.0, nullptr},
        {Opcode::doubleACosH, 1.0, 0.0, nullptr},
        {Opcode::doubleACosH, 0.5, 0.0, "ACosH of number less than 1"},
        {Opcode::doubleATanH, 1.0, inf, nullptr},
        {Opcode::doubleATanH, -1.0, -inf, nullptr},
        {Opcode::doubleATanH, 2.0, 0.0, "ATanH of number outside [-1,1]"},
        {Opcode::doubleErf, 0.0, 0.0, nullptr},
        {Opcode::doubleErf, 1e-310, 0.0, "Erf of a subnormal number"},
        {Opcode::doubleErfc, 0.0, 1.0, nullptr},
        {Opcode::doubleTGamma, 5.0, 24.0, nullptr},  // within a few units in the last place
        {Opcode::doubleLGamma, 1.0, 0.0, nullptr},
        {Opcode::doubleCeil, 1.2, 2.0, nullptr},
        {Opcode::doubleCeil, -0.5, -0.0, nullptr},
        {Opcode::doubleFloor, -1.2, -2.0, nullptr},
        {Opcode::doubleTrunc, -1.7, -1.0, nullptr},
        {Opcode::doubleRound, 2.5, 3.0, nullptr},
        {Opcode::doubleRound, -2.5, -3.0, nullptr},
        {Opcode::doubleLogB, 8.0, 3.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(bytecode::name(c.op)) + " " + std::to_string(c.p));
        dpush(c.p);
        op(c.op);
        if (c.failure != nullptr) {
            const CannotEvaluateExpression e = runFailing();
            EXPECT_STREQ(e.what(), c.failure);
            // The push of the operand is instruction 0, so the function itself is at 101.
            EXPECT_EQ(e.getPosition(), (QOVA::position_t{101, 102}));
        } else {
            const double r = runDouble();
            // Allows a difference of a few units in the last place, since library functions need
            // not round exactly.
            EXPECT_DOUBLE_EQ(r, c.expected);
            // The tolerant comparison accepts 0.0 for -0.0, so the sign is compared as well; this
            // matters for ceil(-0.5) and sqrt(-0.0).
            EXPECT_EQ(std::signbit(r), std::signbit(c.expected));
        }
    }
    // A NaN passes every domain check and gives NaN.
    for (Opcode o : {Opcode::doubleLn, Opcode::doubleSqrt, Opcode::doubleASin, Opcode::doubleACosH,
                     Opcode::doubleErf, Opcode::doubleCbrt, Opcode::doubleLog1P}) {
        SCOPED_TRACE(bytecode::name(o));
        dpush(nan);
        op(o);
        EXPECT_TRUE(std::isnan(runDouble()));
    }

    struct Binary { Opcode op; double p, q, expected; const char* failure; };
    // A negative base needs an integral exponent: 1/3 and NaN are refused, while 2^60, too large
    // for a 32-bit integer, is accepted. doubleFMax drops a NaN in either position, unlike
    // doubleMax, which keeps its first operand.
    const Binary binaries[] = {
        {Opcode::doubleFMod, 7.5, 2.0, 1.5, nullptr},
        {Opcode::doubleFMax, nan, 2.0, 2.0, nullptr},
        {Opcode::doubleFMin, 1.0, 2.0, 1.0, nullptr},
        {Opcode::doubleFDim, 5.0, 7.0, 0.0, nullptr},
        {Opcode::doublePow, -8.0, 1.0 / 3.0, 0.0, "Bad values for pow"},
        {Opcode::doublePow, -8.0, nan, 0.0, "Bad values for pow"},
        {Opcode::doublePow, -2.0, 1152921504606846976.0, std::pow(-2.0, 1152921504606846976.0), nullptr},
        {Opcode::doubleHypot, 3.0, 4.0, 5.0, nullptr},
        {Opcode::doubleATan2, 1.0, 1.0, std::atan2(1.0, 1.0), nullptr},
        {Opcode::doubleNextAfter, 1.0, 2.0, std::nextafter(1.0, 2.0), nullptr},
        {Opcode::doubleCopySign, 3.0, -0.0, -3.0, nullptr},
    };
    for (const Binary& c : binaries) {
        SCOPED_TRACE(std::string(bytecode::name(c.op)) + " " + std::to_string(c.p) + " " + std::to_string(c.q));
        dpush(c.p);
        dpush(c.q);
        op(c.op);
        if (c.failure != nullptr) {
            EXPECT_STREQ(runFailing().what(), c.failure);
        } else {
            EXPECT_EQ(runDouble(), c.expected);
        }
    }

    // The operands are pushed in the order factor, factor, summand: 2 * 3 + 0.5.
    dpush(2.0);
    dpush(3.0);
    dpush(0.5);
    op(Opcode::doubleFMA);
    EXPECT_EQ(runDouble(), 6.5);

    struct PowInt { double p; int32_t n; double expected; };
    // A zero exponent gives 1 even for NaN. INT_MIN is the exponent whose negation does not fit 32
    // bits, so code that negates it to handle negative powers needs care; 2 to that power is 0.
    const PowInt powers[] = {{2.0, -2, 0.25}, {nan, 0, 1.0}, {-3.0, 3, -27.0}, {2.0, INT_MIN, 0.0},
                             {0.5, 10, 1.0 / 1024.0}};
    for (const PowInt& c : powers) {
        SCOPED_TRACE(std::to_string(c.p) + " ^ " + std::to_string(c.n));
        dpush(c.p);
        // The base is on the double stack and the exponent on the integer stack, so their order in
        // the code does not matter. doubleLDExp takes its operands the same way: 3 * 2^4 is 48.
        op(Opcode::push, c.n);
        op(Opcode::doublePowInt);
        EXPECT_EQ(runDouble(), c.expected);
    }
    dpush(3.0);
    op(Opcode::push, 4);
    op(Opcode::doubleLDExp);
    EXPECT_EQ(runDouble(), 48.0);
}

TEST_F(Machine, DoubleTestsPushTheirAnswerOnTheIntegerStack)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { Opcode op; double p; int32_t expected; };
    // The classes have the codes 1 for NaN, 2 for infinite, 3 for zero, 4 for normal and 5 for
    // subnormal. The sign bit is reported for -0.0 and for a negated NaN too, which a comparison
    // with 0 would miss.
    const Case cases[] = {
        {Opcode::doubleClassify, 0.0, 3},   {Opcode::doubleClassify, 1e-310, 5}, {Opcode::doubleClassify, nan, 1},
        {Opcode::doubleClassify, -inf, 2},  {Opcode::doubleClassify, 1.0, 4},    {Opcode::doubleIsFinite, inf, 0},
        {Opcode::doubleIsFinite, 1.0, 1},   {Opcode::doubleIsInf, -inf, 1},      {Opcode::doubleIsNaN, nan, 1},
        {Opcode::doubleIsNaN, 1.0, 0},      {Opcode::doubleIsNormal, 1e-310, 0}, {Opcode::doubleIsNormal, 2.0, 1},
        {Opcode::doubleSignBit, -0.0, 1},   {Opcode::doubleSignBit, -nan, 1},    {Opcode::doubleSignBit, 0.0, 0},
        {Opcode::doubleILogB, 8.0, 3},      {Opcode::doubleILogB, 0.5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(bytecode::name(c.op)) + " " + std::to_string(c.p));
        dpush(c.p);
        op(c.op);
        EXPECT_EQ(run(), c.expected);
        // Exactly one integer was pushed: the answer is in the first cell above the bottom.
        EXPECT_EQ(lastIndex, 1);
    }
    // One NaN operand is enough to make the pair unordered.
    dpush(1.0);
    dpush(nan);
    op(Opcode::doubleIsUnordered);
    EXPECT_EQ(run(), 1);
    dpush(1.0);
    dpush(2.0);
    op(Opcode::doubleIsUnordered);
    EXPECT_EQ(run(), 0);
}

TEST_F(Machine, RandomDrawsReplaceTheirOperandsByOneDraw)
{
    // A draw differs from run to run, so several are made and only properties that hold for any
    // draw are tested.
    for (int k = 0; k < 20; ++k) {
        op(Opcode::push, 33);
        dpush(10.0);
        op(Opcode::doubleRandom);
        EXPECT_EQ(run(), 33);  // the integer stack is untouched
        // The bound was replaced by the draw and not left beneath it. The ASSERT stops the test
        // before a missing double would be read.
        ASSERT_EQ(program->doubleResultTop, 1u);
        const double r = program->getDoubleStack()[0];
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 10.0);
    }
    dpush(3.5);
    op(Opcode::doubleRandomPoisson);
    const double poisson = runDouble();
    EXPECT_GE(poisson, 0.0);
    // A Poisson draw is a count, so it must be a whole number even though it is stored as a
    // double.
    EXPECT_EQ(poisson, std::trunc(poisson));

    struct Case { const char* name; std::vector<double> operands; Opcode op; double low, high; };
    // The operands are listed in the order they are pushed. Where a distribution has no upper end,
    // the largest finite double is the limit, which still rejects an infinity. The limits for the
    // normal draw are merely far away from the mean 5.
    const Case cases[] = {
        {"tri", {0.0, 1.0, 2.0}, Opcode::doubleRandomTri, 0.0, 2.0},
        {"beta", {2.0, 3.0}, Opcode::doubleRandomBeta, 0.0, 1.0},
        {"gamma", {2.0, 1.0}, Opcode::doubleRandomGamma, 0.0, std::numeric_limits<double>::max()},
        {"normal", {5.0, 1.0}, Opcode::doubleRandomNormal, -1e6, 1e6},
        {"weibull", {1.5, 2.0}, Opcode::doubleRandomWeibull, 0.0, std::numeric_limits<double>::max()},
        {"arcsine", {-1.0, 1.0}, Opcode::doubleRandomArcsine, -1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (double d : c.operands) dpush(d);
        op(c.op);
        const double r = runDouble();
        EXPECT_EQ(program->doubleResultTop, 1u);  // one double where there were several
        EXPECT_GE(r, c.low);
        EXPECT_LE(r, c.high);
    }
    // Bad arcsine bounds are an evaluation error, not a foreign exception.
    dpush(1.0);
    dpush(0.0);
    op(Opcode::doubleRandomArcsine);
    EXPECT_THROW(run(), CannotEvaluateExpression);
    count = 0;
    begin();
}

TEST_F(Machine, UniformDrawRefusesBoundsWithoutAdmissibleValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double bound; const char* text; };
    // The order of the checks decides the text: -infinity is reported as not positive rather than
    // infinite, and -0.0 as zero. NaN compares false with everything, so it has to end up in the
    // refusal too.
    const Case cases[] = {
        {0.0, "Argument should not be zero"},
        {-0.0, "Argument should not be zero"},
        {inf, "Argument should not be infinite"},
        {-1.0, "Argument should be a positive number"},
        {-inf, "Argument should be a positive number"},
        {std::numeric_limits<double>::quiet_NaN(), "Argument should be a positive number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        dpush(c.bound);
        op(Opcode::doubleRandom);
        const CannotEvaluateExpression e = runFailing();
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.getPosition(), (QOVA::position_t{101, 102}));
    }
}

TEST(MachineSymbolic, UniformDrawFailsInASymbolicContextWithoutDrawing)
{
    test_systems::ClockSystem clocks{std::initializer_list<std::string>{"t0", "x"}};
    SymbolicState* state = clocks.system.initialSymbolicState();
    auto program = std::make_shared<Program>(clocks.builder.system);
    program->setOptimising(false);
    // The push and the draw get different positions, so the test can tell that the failure points
    // at the draw.
    program->emitDoublePush(QOVA::position_t{5, 6}, 10.0);
    program->emit(QOVA::position_t{7, 8}, Opcode::doubleRandom);
    program->emit(QOVA::position_t{9, 9}, Opcode::halt);

    // Puts the engine into a known state before the failing run, so any number it consumed would
    // shift the draws compared below.
    program->getRandom().reseed(11);
    SymbolicEvalContext symbolic(state);
    try {
        program->execute(symbolic, 0);
        ADD_FAILURE() << "the draw did not fail";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Cannot call random() when doing symbolic model checking");
        EXPECT_EQ(e.getPosition(), (QOVA::position_t{7, 8}));
    }
    // The engine has not advanced: a draw now equals the first draw after the same seed.
    EvaluationContext plain;
    // The same code succeeds in a concrete context. This draw continues from wherever the failed
    // run left the engine, and is compared with one made directly after reseeding with the same
    // value.
    program->execute(plain, 0);
    const double first = program->getDoubleStack()[program->doubleResultTop - 1];
    program->getRandom().reseed(11);
    program->execute(plain, 0);
    EXPECT_EQ(program->getDoubleStack()[program->doubleResultTop - 1], first);
    // Gives back the state obtained from initialSymbolicState; the test needs it up to this point
    // because the context refers to it.
    state->release();
}

TEST(MachineSymbolic, LoadLocationAnswersTheNumberWithinTheProcess)
{
    test_systems::ClockSystem clocks{std::initializer_list<std::string>{"t0", "x"}};
    SymbolicState* state = clocks.system.initialSymbolicState();
    auto program = std::make_shared<Program>(clocks.builder.system);
    program->setOptimising(false);
    program->emit(QOVA::position_t{1, 2}, Opcode::loadL, 0);
    program->emit(QOVA::position_t{1, 2}, Opcode::halt);
    // Start of the second piece. Both pieces share one Program, and execute is told which of them
    // to run.
    const int32_t other = program->size();
    program->emit(QOVA::position_t{1, 2}, Opcode::loadL, 7);  // no such process
    program->emit(QOVA::position_t{1, 2}, Opcode::halt);

    SymbolicEvalContext context(state);
    EXPECT_EQ(program->getIntStack()[static_cast<size_t>(program->execute(context, 0))], 0);  // A
    // Changes the state between two runs of the same code: the location is read when the
    // instruction runs and is not fixed when the code is emitted.
    state->setLocation(0, clocks.p->locations[1]);
    EXPECT_EQ(program->getIntStack()[static_cast<size_t>(program->execute(context, 0))], 1);  // B
    EXPECT_EQ(program->getIntStack()[static_cast<size_t>(program->execute(context, other))], -1);
    state->release();
}

TEST(MachineSymbolic, ClockConstraintsNarrowTheZoneOfASymbolicState)
{
    test_systems::ClockSystem clocks{std::initializer_list<std::string>{"t0", "x"}};
    SymbolicState* state = clocks.system.initialSymbolicState();
    // Lets time pass, which removes the upper bound on x. Without it the zone would hold just the
    // initial point and the constraints below would have nothing to cut.
    state->zone.up();  // x >= 0, unbounded
    auto program = std::make_shared<Program>(clocks.builder.system);
    program->setOptimising(false);
    // Emits one complete piece that tests clock i minus clock j against the bound, and answers its
    // start position. Clock 0 is the reference, so a lower bound on x is written as 0 - x with the
    // bound negated.
    auto constraint = [&](int32_t i, int32_t j, int32_t bound, int32_t strict) {
        const int32_t at = program->size();
        program->emit(QOVA::position_t{}, Opcode::push, i);
        program->emit(QOVA::position_t{}, Opcode::push, j);
        program->emit(QOVA::position_t{}, Opcode::push, bound);
        program->emit(QOVA::position_t{}, Opcode::cexpr, strict);
        program->emit(QOVA::position_t{}, Opcode::halt);
        return at;
    };
    const int32_t atMost5 = constraint(1, 0, 5, 0);      // x <= 5
    const int32_t atLeast5 = constraint(0, 1, -5, 0);    // 0 - x <= -5: x >= 5
    const int32_t above5 = constraint(0, 1, -5, 1);      // x > 5
    // Each run gets a new context over the same state. The narrowing stays in the state, so the
    // three runs below build on each other and their order matters.
    auto run = [&](int32_t at) {
        SymbolicEvalContext context(state);
        return program->getIntStack()[static_cast<size_t>(program->execute(context, at))];
    };
    // A copy, so that it keeps the old zone for the inclusion tests while the state's own zone is
    // narrowed.
    const dbm::fed_t before = state->zone;
    EXPECT_EQ(run(atMost5), 1);
    EXPECT_FALSE(before.isIncludedIn(state->zone));  // the zone shrank...
    EXPECT_TRUE(state->zone.isIncludedIn(before));
    EXPECT_EQ(run(atLeast5), 1);  // ...to x <= 5: x == 5 remains
    // When no point of the zone satisfies the constraint, the answer is 0 and the zone is left
    // empty, not restored.
    EXPECT_EQ(run(above5), 0);    // and x > 5 empties it
    EXPECT_TRUE(state->zone.isEmpty());
    state->release();
}

TEST_F(Machine, NestedRunWithoutRoomAboveTheOuterRunFailsAndKeepsTheMarks)
{
    op(Opcode::push, 1);
    op(Opcode::halt);
    const int32_t code = start;
    count = 0;
    begin();
    // As if an outer run used the stack up to its last cells.
    const size_t used = program->getIntStack().size() - 2;
    // A nonzero mark makes execute treat this as a nested run. An outermost run could grow the
    // stacks here, but a nested one has to fail, as the outer run is still using them.
    program->intStackInUse = used;
    program->doubleStackInUse = 1;
    try {
        program->execute(context, code);
        ADD_FAILURE() << "the nested run did not fail";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), bytecode::interpreter_message::kStackOverflow);
    }
    EXPECT_EQ(program->intStackInUse, used);  // the outer run's marks are intact
    EXPECT_EQ(program->doubleStackInUse, 1u);
    EXPECT_EQ(program->getIntStack().size(), used + 2);  // a nested run never moves the stacks
    // The marks were set by hand, so they are cleared by hand. The same code then runs normally,
    // which shows that the failure came from the marks and not from the code.
    program->intStackInUse = 0;
    program->doubleStackInUse = 0;
    EXPECT_EQ(program->getIntStack()[static_cast<size_t>(program->execute(context, code))], 1);
}

TEST_F(Machine, ExternalCallOfAnUnknownFunctionNumberIsABug)
{
    for (Opcode o : {Opcode::ecall}) {
        SCOPED_TRACE(bytecode::name(o));
        // The integer on top is a variable index, and the value of that variable is taken as the
        // function number. The fixture registers no external function, so the lookup has nothing
        // to find.
        op(Opcode::push, 0);
        dpush(1.0);
        op(o);
        EXPECT_THROW(run(), Bug);
        count = 0;
        begin();
    }
}

}  // namespace

// ---- the same code with and without the optimiser ---------------------------------------

namespace {

/** What a run of one random program gave: a failure text, or the integer top
 * and the bit pattern of the double result (every NaN counted alike). */
struct Outcome
{
    // Empty when the run succeeded. The result fields mean something only in that case, since they
    // keep their defaults after a failure.
    std::string failure;
    int32_t intResult = 0;
    uint64_t doubleBits = 0;
    bool hasDouble = false;
    size_t codeWords = 0;  ///< length of the emitted code (not compared)
    bool atEmit = false;   ///< the failure came from folding while the code was emitted
};

uint64_t bitsOf(double d)
{
    // The bits of a NaN may depend on how it was computed, so all of them are mapped to one
    // pattern. Other values keep their exact bits, which also distinguishes 0.0 from -0.0.
    if (std::isnan(d)) return 0x7ff8000000000000ull;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

/** One instruction of a random straight-line program. */
struct Step
{
    Opcode op;
    int32_t argument = 0;
    double value = 0.0;
};

/** A random well-formed program over small integers and awkward doubles. */
std::vector<Step> randomProgram(std::mt19937& rng)
{
    // Chosen to reach the special cases often: 0 as divisor, 31 and 33 as shift counts around the
    // width of an int, negative counts, and both ends of the range for wrapping.
    static const int32_t ints[] = {0, 1, -1, 2, 3, 5, 31, 33, -7, INT_MAX, INT_MIN};
    // Includes both zeros, a NaN and a non-integral exponent for the negative bases, so failures
    // and signs turn up often as well as ordinary results.
    static const double doubles[] = {0.0, -0.0, 0.5, 1.0, 2.0, 3.0, -8.0, 1e-16, 1.0 / 3.0, -2.5,
                                     std::numeric_limits<double>::quiet_NaN(), 1e300};
    static const Opcode intBinary[] = {Opcode::plus, Opcode::minus, Opcode::mult, Opcode::div, Opcode::mod,
                                       Opcode::band, Opcode::bor, Opcode::bxor, Opcode::blsh, Opcode::brsh,
                                       Opcode::and_, Opcode::xor_, Opcode::lt, Opcode::le, Opcode::eq,
                                       Opcode::min, Opcode::max};
    static const Opcode intUnary[] = {Opcode::uminus, Opcode::not_, Opcode::abs};
    static const Opcode doubleBinary[] = {Opcode::doublePlus, Opcode::doubleMinus, Opcode::doubleMul,
                                          Opcode::doubleDiv, Opcode::doublePow, Opcode::doubleMin,
                                          Opcode::doubleMax};
    static const Opcode doubleUnary[] = {Opcode::doubleFAbs, Opcode::doubleExp, Opcode::doubleLn,
                                         Opcode::doubleLog, Opcode::doubleSqrt, Opcode::doubleSin,
                                         Opcode::doubleCos, Opcode::doubleCeil, Opcode::doubleFloor,
                                         Opcode::doubleCbrt, Opcode::doubleNeg};
    std::vector<Step> steps;
    // These two counters follow the depth of each stack as the steps are chosen, so no step takes
    // an operand that is not there.
    int ints_ = 0;
    int doubles_ = 0;
    // Between 3 and 16 rounds; a round can add two steps. The generator's raw numbers are used
    // with a remainder, so a seed gives the same program with any standard library.
    const int length = 3 + static_cast<int>(rng() % 14);
    for (int k = 0; k < length; ++k) {
        // Pick among the steps the stacks allow.
        int choices[8];
        int n = 0;
        // The two pushes need no operands and are possible in every round, so n is at least 2 and
        // the remainder below is defined. All eight kinds together just fill the array.
        choices[n++] = 0;
        choices[n++] = 3;
        if (ints_ >= 2) choices[n++] = 1;
        if (ints_ >= 1) choices[n++] = 2;
        if (doubles_ >= 2) choices[n++] = 4;
        if (doubles_ >= 1) choices[n++] = 5;
        if (ints_ >= 1) choices[n++] = 6;
        if (doubles_ >= 1) choices[n++] = 7;
        switch (choices[rng() % static_cast<uint32_t>(n)]) {
        case 0: steps.push_back({Opcode::push, ints[rng() % std::size(ints)]}); ++ints_; break;
        // Takes two integers and leaves one, so the depth drops by one.
        case 1:
            steps.push_back({intBinary[rng() % std::size(intBinary)]});
            --ints_;
            break;
        case 2: steps.push_back({intUnary[rng() % std::size(intUnary)]}); break;
        case 3: {
            Step s{Opcode::doublePush};
            s.value = doubles[rng() % std::size(doubles)];
            steps.push_back(s);
            ++doubles_;
            break;
        }
        case 4:
            steps.push_back({doubleBinary[rng() % std::size(doubleBinary)]});
            --doubles_;
            break;
        case 5: steps.push_back({doubleUnary[rng() % std::size(doubleUnary)]}); break;
        // Moves a value from one stack to the other, which lets integer results flow into the
        // double operations.
        case 6:
            steps.push_back({Opcode::int2Double});
            --ints_;
            ++doubles_;
            break;
        default:
            // The remainder limits the exponent to -3..3. The pushed integer is consumed by the
            // next step and the base is replaced by the power, so neither counter changes.
            steps.push_back({Opcode::push, ints[rng() % std::size(ints)] % 4});
            steps.push_back({Opcode::doublePowInt});
            break;
        }
    }
    // Publishes the double on top in the context, where runSteps can compare it. Without a double
    // on the stack the step would have no operand, so it is left out.
    if (doubles_ >= 1) steps.push_back({Opcode::doubleRet});
    return steps;
}

Outcome runSteps(const std::vector<Step>& steps, bool optimise)
{
    // Each run gets a new Program and an empty System, so the two runs of one step list share
    // nothing.
    auto program = std::make_shared<Program>(std::make_shared<System>());
    program->setOptimising(optimise);
    Outcome outcome;
    EvaluationContext context;
    // A marker value: if it is still there after the run, no doubleRet was executed and there is
    // no double to compare.
    context.doubleResult = 12345.0;
    // Distinguishes a failure while emitting, when folding evaluates constants, from one while
    // running; both arrive at the same catch.
    bool emitted = false;
    try {
        uint32_t n = 0;
        for (const Step& s : steps) {
            // The number of the step serves as its position, so steps that are emitted one after
            // another stay distinguishable.
            const QOVA::position_t at{n, n};
            ++n;
            // A double push carries a value that does not fit the single argument word, so it must
            // use its own emitter call and is tested before the argument count.
            if (s.op == Opcode::doublePush) {
                program->emitDoublePush(at, s.value);
            } else if (bytecode::argumentCount(s.op) == 1) {
                program->emit(at, s.op, s.argument);
            } else {
                program->emit(at, s.op);
            }
        }
        program->emit(QOVA::position_t{n, n}, Opcode::halt);
        outcome.codeWords = static_cast<size_t>(program->size());
        emitted = true;
        const int32_t index = program->execute(context, 0);
        // If no integer is left, the index is 0 and the bottom cell is read, in the folded run as
        // in the plain one.
        outcome.intResult = program->getIntStack()[static_cast<size_t>(index)];
        outcome.hasDouble = context.doubleResult != 12345.0;
        outcome.doubleBits = bitsOf(context.doubleResult);
    } catch (const CannotEvaluateExpression& e) {
        // Only evaluation failures become an outcome. A Bug, for example from a malformed jump or
        // opcode, goes on and fails the test.
        outcome.failure = e.what();
        outcome.atEmit = !emitted;
    }
    return outcome;
}

// Writes the steps as readable text for the trace, so a failing seed shows its program without
// having to be generated again.
std::string listing(const std::vector<Step>& steps)
{
    std::string text;
    for (const Step& s : steps) {
        text += std::string(bytecode::name(s.op));
        if (s.op == Opcode::doublePush) text += " " + std::to_string(s.value);
        if (s.op != Opcode::doublePush && bytecode::argumentCount(s.op) == 1) text += " " + std::to_string(s.argument);
        text += "; ";
    }
    return text;
}

}  // namespace

TEST(MachineAndOptimiser, RandomProgramsGiveTheSameResultsWithAndWithoutFolding)
{
    int shortened = 0;
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        // A new generator for each seed, so one failing program can be reproduced without running
        // those before it.
        std::mt19937 rng(seed);
        const std::vector<Step> steps = randomProgram(rng);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + listing(steps));
        const Outcome plain = runSteps(steps, false);
        const Outcome folded = runSteps(steps, true);
        // With the optimiser off nothing is evaluated during emission, so a failure at that point
        // would be an error of the test or the emitter.
        ASSERT_FALSE(plain.atEmit);
        if (folded.atEmit) {
            // Folding met a failing constant operation; straight-line code runs every
            // step, so the unfolded run fails too (possibly earlier, at another step).
            EXPECT_FALSE(plain.failure.empty());
            // The texts are not compared here: folding may meet a failing constant operation that
            // comes later in the program than the one at which the plain run stops.
            continue;
        }
        // Both programs reached execution, so they must fail with the same text or both succeed
        // with an empty one.
        EXPECT_EQ(plain.failure, folded.failure);
        if (plain.failure.empty() && folded.failure.empty()) {
            EXPECT_EQ(plain.intResult, folded.intResult);
            EXPECT_EQ(plain.hasDouble, folded.hasDouble);
            EXPECT_EQ(plain.doubleBits, folded.doubleBits);
            // Fewer words for the same steps means that something was folded. Only programs that
            // ran successfully both ways are counted.
            if (folded.codeWords < plain.codeWords) ++shortened;
        }
    }
    // Guards against a test that passes trivially: if the optimiser did nothing, the two runs
    // would be identical and every comparison above would hold.
    EXPECT_GT(shortened, 300);  // the optimiser did fold a good share of the programs
}
