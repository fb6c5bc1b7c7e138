// Compiled code as run-time expressions (the trivial shapes, constancy,
// evaluation and printing), and the optimiser checked against the interpreter:
// the same code with and without the optimiser gives the same results and the
// same failure texts on random operands.

#include "compiler/program_expression.h"

#include "compiler/expression_analyser.h"

#include "compiler/program.h"
#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/discrete_state.h"
#include "model/state/evaluation_context.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <variant>

using bytecode::Opcode;

namespace {

const QOVA::position_t at{5, 6};

// Fixture with one system, one state and one context per test. The variable indices it keeps are
// places in the system's variable table; intOf and doubleOf translate them to slots in the state,
// so a test can change a value the compiled code will read. state comes before context, since
// members are built in declaration order and context is handed its address.
class CompiledCode : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seven = system->addIntConstant(7, false)->getIndex();
        // a and b are added one after the other so that their indices are adjacent; the interval
        // and array tests rely on that.
        a = system->addIntVariable("a", -1000, 1000, 0, false)->getIndex();
        b = system->addIntVariable("b", -1000, 1000, 0, false)->getIndex();
        f = system->addFPVariable("f", false, 0.0)->getIndex();
        // The counts are final only once the variables above have been added, so the state is
        // sized last.
        state.intValues.assign(static_cast<size_t>(system->intCount), 0);
        state.doubleValues.assign(static_cast<size_t>(system->doubleCount), 0.0);
    }

    std::shared_ptr<Program> newProgram(bool optimise)
    {
        // Shared ownership is required by makeExpression, and the optimiser must be set before the
        // first emit, since it acts while code is emitted.
        auto program = std::make_shared<Program>(system);
        program->setOptimising(optimise);
        return program;
    }
    int32_t& intOf(int32_t index)
    {
        return state.intValues[system->variableAt(static_cast<size_t>(index))->getStateIndex()];
    }
    double& doubleOf(int32_t index)
    {
        return state.doubleValues[system->variableAt(static_cast<size_t>(index))->getStateIndex()];
    }

    std::shared_ptr<System> system = std::make_shared<System>();
    DiscreteState state{nullptr};
    EvaluationContext context{&state, nullptr};
    int32_t seven = 0, a = 0, b = 0, f = 0;
};

}  // namespace

// Two separate programs hold the same code, so that equal pointers can only come from a
// process-wide cache and not from one kept per program.
TEST_F(CompiledCode, TrivialShapesBecomeSharedObjects)
{
    auto first = newProgram(true);
    auto second = newProgram(true);
    first->emit(at, Opcode::push, 3);
    first->emit(at, Opcode::halt);
    second->emit(at, Opcode::push, 3);
    second->emit(at, Opcode::halt);
    const auto three = first->makeExpression(0, {}, {});
    EXPECT_NE(dynamic_cast<Constant*>(three.get()), nullptr);
    EXPECT_EQ(three.get(), second->makeExpression(0, {}, {}).get());  // one object per value, process-wide
    EXPECT_EQ(three->evaluate(context), 3);

    // label answers the address of the next instruction and closes the window, so the optimiser
    // cannot join the new code to the old.
    const int32_t d = first->label();
    first->emitDoublePush(at, 2.5);
    first->emit(at, Opcode::doubleRet);
    first->emit(at, Opcode::halt);
    const auto twoAndAHalf = first->makeExpression(d, {}, {});
    auto* constant = dynamic_cast<DoubleConstant*>(twoAndAHalf.get());
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->getValue(), 2.5);
    EXPECT_EQ(twoAndAHalf.get(), sharedDoubleConstant(2.5).get());

    const int32_t v = first->label();
    first->emit(at, Opcode::lid, a);
    first->emit(at, Opcode::halt);
    EXPECT_EQ(first->makeExpression(v, {{a, a}}, {}).get(), system->variableAt(static_cast<size_t>(a)));
}

TEST_F(CompiledCode, DoubleConstantsAreToldApartByBitPattern)
{
    // 0.0 and -0.0 compare equal but are different values (1/x tells them apart);
    // NaN compares unordered with everything and must not disturb the cache.
    const auto nan = sharedDoubleConstant(std::numeric_limits<double>::quiet_NaN());
    const auto zero = sharedDoubleConstant(0.0);
    const auto minusZero = sharedDoubleConstant(-0.0);
    EXPECT_NE(zero.get(), minusZero.get());
    EXPECT_TRUE(std::signbit(dynamic_cast<DoubleConstant&>(*minusZero).getValue()));
    EXPECT_EQ(sharedDoubleConstant(1.0).get(), sharedDoubleConstant(1.0).get());
    // Both calls pass the same NaN bits, so the second must find the first one's entry.
    EXPECT_EQ(sharedDoubleConstant(std::numeric_limits<double>::quiet_NaN()).get(), nan.get());
    EXPECT_NE(sharedDoubleConstant(1.0).get(), nan.get());
}

// Runs 1 + 2 through both settings: optimised code is folded to push 3 and becomes a Constant,
// while plain code stays a BytecodeExpression whose walk finds nothing state-dependent. Value and
// constancy must agree either way.
TEST_F(CompiledCode, OtherCodeRunsOnEvaluationWithOrWithoutTheOptimiser)
{
    for (bool optimise : {false, true}) {
        SCOPED_TRACE(optimise);
        auto program = newProgram(optimise);
        program->emit(at, Opcode::push, 1);
        program->emit(at, Opcode::push, 2);
        program->emit(at, Opcode::plus);
        program->emit(at, Opcode::halt);
        const auto e = program->makeExpression(0, {}, {});
        EXPECT_EQ(dynamic_cast<BytecodeExpression*>(e.get()) != nullptr, !optimise);
        EXPECT_EQ(dynamic_cast<Constant*>(e.get()) != nullptr, optimise);
        EXPECT_EQ(e->evaluate(context), 3);
        EXPECT_TRUE(e->isConstant());
    }
}

// The first case meets every condition of isConstant and the others each break one. The optimiser
// is off, so that 4 * 5 stays three instructions and the addresses used by the jump case hold.
TEST_F(CompiledCode, ConstancyNeedsNoReadsNoWritesAndNothingStateOrChanceDependent)
{
    struct Case
    {
        const char* name;
        std::function<void(Program&)> emit;
        std::vector<Program::Interval> reads, writes;
        bool constant;
    };
    // A lambda cannot capture the member a by name, so a local copy is captured by value.
    const int32_t av = a;
    const std::vector<Case> cases = {
        {"arithmetic", [](Program& p) { p.emit(at, Opcode::push, 4); p.emit(at, Opcode::push, 5); p.emit(at, Opcode::mult); }, {}, {}, true},
        {"a read", [av](Program& p) { p.emit(at, Opcode::lid, av); p.emit(at, Opcode::push, 5); p.emit(at, Opcode::mult); }, {{av, av}}, {}, false},
        {"a write without reads", [av](Program& p) { p.emit(at, Opcode::storeI, av, 1); }, {}, {{av, av}}, false},
        {"a random draw", [](Program& p) { p.emitDoublePush(at, 10); p.emit(at, Opcode::doubleRandom); p.emit(at, Opcode::double2Int); }, {}, {}, false},
        {"a location", [](Program& p) { p.emit(at, Opcode::loadL, 0); p.emit(at, Opcode::push, 0); p.emit(at, Opcode::plus); }, {}, {}, false},
        {"a clock constraint", [](Program& p) { p.emit(at, Opcode::cexpri, 2, 0, 11); p.emit(at, Opcode::push, 0); p.emit(at, Opcode::plus); }, {}, {}, false},
        {"a draw behind a jump", [](Program& p) {
             // push fills words 0 and 1, jmpz 2 and 3, the second push 4 and 5, so halt sits at 6
             // and the draw's code starts at 7. The straight path ends at that halt; only
             // following the jump target reveals the random draw at word 10.
             p.emit(at, Opcode::push, 0);
             p.emit(at, Opcode::jmpz, 7);
             p.emit(at, Opcode::push, 1);
             p.emit(at, Opcode::halt);                      // 6
             p.emitDoublePush(at, 1);                        // 7
             p.emit(at, Opcode::doubleRandom);
             p.emit(at, Opcode::double2Int);
         }, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = newProgram(false);
        c.emit(*program);
        program->emit(at, Opcode::halt);
        const auto e = program->makeExpression(0, c.reads, c.writes);
        // Guards the next check: a folded Constant would answer isConstant without the walk being
        // used.
        ASSERT_NE(dynamic_cast<BytecodeExpression*>(e.get()), nullptr);
        EXPECT_EQ(e->isConstant(), c.constant);
    }
}

TEST_F(CompiledCode, IntervalsAreKeptAndPrintingShowsTheFunction)
{
    auto program = newProgram(false);
    program->emit(at, Opcode::lid, a);
    program->emit(at, Opcode::lid, b);
    program->emit(at, Opcode::plus);
    program->emit(at, Opcode::halt);
    const auto e = program->makeExpression(0, {{b, b}, {a, a}}, {{f, f}});
    auto& code = dynamic_cast<BytecodeExpression&>(*e);
    EXPECT_EQ(code.getReads(), (IntervalSet{{a, b}}));  // adjacent indices merged
    EXPECT_EQ(code.getWrites(), (IntervalSet{{f, f}}));
    std::ostringstream text;
    e->print(text);
    std::ostringstream expected;
    program->printFunction(expected, 0);
    EXPECT_EQ(text.str(), expected.str());
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(text.str().rfind("Function {\n", 0), 0u);
    // Set after the expression was made, so the result shows that values are read from the state
    // when the code runs: 40 + 2 gives 42.
    intOf(a) = 40;
    intOf(b) = 2;
    EXPECT_EQ(e->evaluate(context), 42);
}

TEST_F(CompiledCode, IntervalsOfTheRangeAnalysisAreAccepted)
{
    auto program = newProgram(false);
    program->emit(at, Opcode::lid, a);
    program->emit(at, Opcode::lid, b);
    program->emit(at, Opcode::plus);
    program->emit(at, Opcode::halt);
    // This is another interval type, so the template overload converts it through toIntervals
    // before the same construction; the empty writes yield no interval.
    ExpressionAnalyser::indexrange_t reads, writes;
    reads.insert(a);
    reads.insert(b);
    const auto e = program->makeExpression(0, reads, writes);
    EXPECT_EQ(dynamic_cast<BytecodeExpression&>(*e).getReads(), (IntervalSet{{a, b}}));
    EXPECT_FALSE(e->isConstant());
}

// Divides a by a literal 0, with different positions on the zero and on the operator, to show that
// the failure reports the div and not its operand.
TEST_F(CompiledCode, FailuresCarryThePositionAndTheTraceIndexOfTheState)
{
    auto program = newProgram(false);
    program->emit(at, Opcode::lid, a);
    program->emit({70, 80}, Opcode::push, 0);
    program->emit({90, 99}, Opcode::div);
    program->emit(at, Opcode::halt);
    const auto e = program->makeExpression(0, {{a, a}}, {});
    try {
        e->evaluate(context);
        // FAIL records the failure and returns from the test, so the catch below does not swallow
        // it.
        FAIL() << "no failure";
    } catch (const CannotEvaluateExpression& failure) {
        EXPECT_EQ(std::string(failure.what()), "Division by zero");
        EXPECT_EQ(failure.getPosition(), (QOVA::position_t{90, 99}));
        EXPECT_EQ(failure.getTraceIndex(), -1);  // no symbolic state
    }
}

// A program on the stack has no shared owner. Its code is the push-and-halt shape that would give
// a cached constant, so the throw must come before the shapes are examined.
TEST_F(CompiledCode, MakeExpressionNeedsASharedProgram)
{
    Program loose(system);
    loose.emit(at, Opcode::push, 1);
    loose.emit(at, Opcode::halt);
    EXPECT_THROW(loose.makeExpression(0, {}, {}), std::bad_weak_ptr);
}

// ---- the optimiser against the interpreter ------------------------------------------

namespace {

/** Random code over constants, the variables a, b, the constant 7 and the double
 * f, emitted in postfix order. */
class RandomCode
{
public:
    // The choices depend on the seed alone, so two objects with equal seeds send the same emit
    // calls to two programs, as long as neither throws. The four numbers are variable-table
    // indices.
    RandomCode(uint32_t seed, int32_t seven, int32_t a, int32_t b, int32_t f):
        rng(seed), seven(seven), a(a), b(b), f(f)
    {}

    /** Emits an int expression of at most the depth; answers nothing. */
    void emitInt(Program& p, int depth)
    {
        // Every choice below leaves one more int on the stack than it found, so the pieces nest in
        // any order.
        static const Opcode binary[] = {Opcode::plus, Opcode::minus, Opcode::mult, Opcode::div, Opcode::mod,
                                        Opcode::band, Opcode::bor,   Opcode::bxor, Opcode::blsh, Opcode::brsh,
                                        Opcode::and_, Opcode::xor_,  Opcode::lt,   Opcode::le,   Opcode::eq,
                                        Opcode::min,  Opcode::max};
        static const Opcode unary[] = {Opcode::uminus, Opcode::not_, Opcode::abs};
        // At depth 0 only the three leaves 0 to 2 are drawn, which ends the recursion; above that,
        // 5 to 9 have no branch of their own and give a plain binary operation.
        const int choice = depth == 0 ? pick(3) : pick(15);
        if (choice == 0) {
            p.emit(at, Opcode::push, constant());
        } else if (choice == 1) {
            const int32_t which[] = {seven, a, b};
            p.emit(at, Opcode::push, which[pick(3)]);
            p.emit(at, Opcode::load);
        } else if (choice == 2) {
            p.emit(at, Opcode::push, constant());
            p.emit(at, Opcode::copy);
            p.emit(at, Opcode::plus);
        } else if (choice == 3) {
            emitInt(p, depth - 1);
            p.emit(at, unary[pick(3)]);
        } else if (choice == 4) {
            emitDouble(p, depth - 1);
            p.emit(at, Opcode::double2Int);
        } else if (choice == 10) {  // element of the array {a, b}
            p.emit(at, Opcode::push, a);
            emitInt(p, depth - 1);
            p.emit(at, Opcode::array, 2, 1, 0);
            p.emit(at, Opcode::load);
        } else if (choice == 11) {  // the value of an assignment to a or b
            p.emit(at, Opcode::push, pick(2) == 0 ? a : b);
            emitInt(p, depth - 1);
            // store leaves a slot from which load fetches the assigned value; the next branch pops
            // that slot instead to make a statement.
            p.emit(at, Opcode::store);
            p.emit(at, Opcode::load);
        } else if (choice == 12) {  // an assignment statement, then a value
            p.emit(at, Opcode::push, pick(2) == 0 ? a : b);
            emitInt(p, depth - 1);
            p.emit(at, Opcode::store);
            p.emit(at, Opcode::pop);
            // This value may read the variable just assigned, so moving a store past a load would
            // show up.
            emitInt(p, depth - 1);
        } else if (choice == 13) {
            emitInt(p, depth - 1);
            emitInt(p, depth - 1);
            // For operands x then y, swap makes minus compute y - x.
            p.emit(at, Opcode::swap);
            p.emit(at, Opcode::minus);
        } else if (choice == 14) {
            emitInt(p, depth - 1);
            emitInt(p, depth - 1);
            p.emit(at, pick(2) == 0 ? Opcode::eq : Opcode::lt);
            // Two negations restore the truth value of the comparison, so a rewrite may drop both
            // but must not flip the result.
            p.emit(at, Opcode::not_);
            p.emit(at, Opcode::not_);
        } else {
            emitInt(p, depth - 1);
            emitInt(p, depth - 1);
            p.emit(at, binary[pick(static_cast<int>(std::size(binary)))]);
        }
    }

    void emitDouble(Program& p, int depth)
    {
        static const Opcode binary[] = {Opcode::doublePlus, Opcode::doubleMinus, Opcode::doubleMul,
                                        Opcode::doubleDiv,  Opcode::doublePow,   Opcode::doubleMin,
                                        Opcode::doubleMax};
        static const Opcode unary[] = {Opcode::doubleFAbs, Opcode::doubleExp,  Opcode::doubleLn,
                                       Opcode::doubleLog,  Opcode::doubleSqrt, Opcode::doubleSin,
                                       Opcode::doubleCos,  Opcode::doubleCeil, Opcode::doubleFloor,
                                       Opcode::doubleNeg,  Opcode::doubleCbrt};
        // Holds neutral operands (0 and 1), signed zeros, the exponents 0.5 and 1/3 that power
        // rules look at, a negative base, and 1e300, whose square overflows to infinity.
        static const double constants[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.3333333333333333, 2.0, 3.0, -8.0,
                                           1e-16, 2.5, -2.5, 1e300, std::numeric_limits<double>::infinity()};
        const int choice = depth == 0 ? pick(3) : pick(9);
        if (choice == 0) {
            p.emitDoublePush(at, constants[pick(static_cast<int>(std::size(constants)))]);
        } else if (choice == 1) {
            p.emit(at, Opcode::push, f);
            p.emit(at, Opcode::doubleLoad);
        } else if (choice == 2) {
            p.emit(at, Opcode::push, constant());
            p.emit(at, Opcode::int2Double);
        } else if (choice == 3) {
            emitInt(p, depth - 1);
            emitInt(p, depth - 1);
            p.emit(at, Opcode::rational2Double);
        } else if (choice == 4) {
            emitDouble(p, depth - 1);
            p.emit(at, unary[pick(static_cast<int>(std::size(unary)))]);
        } else if (choice == 5) {
            emitDouble(p, depth - 1);
            // Depth 0 keeps the exponent to a single leaf, though it can still be as extreme as
            // INT32_MIN.
            emitInt(p, 0);
            p.emit(at, Opcode::doublePowInt);
        } else {
            emitDouble(p, depth - 1);
            emitDouble(p, depth - 1);
            p.emit(at, binary[pick(static_cast<int>(std::size(binary)))]);
        }
    }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    int32_t constant()
    {
        // One draw in three comes from this list: shift counts around the 32-bit width, and the
        // extremes where negation, addition or division overflow.
        static const int32_t special[] = {0, 1, -1, 2, 3, 31, 32, INT32_MIN, INT32_MAX};
        if (pick(3) == 0) return special[pick(static_cast<int>(std::size(special)))];
        return std::uniform_int_distribution<int32_t>(-20, 20)(rng);
    }

    std::mt19937 rng;

private:
    int32_t seven, a, b, f;
};

/** The outcome of emitting and running: an int, a double (as bits), or a failure text. */
struct ExpressionOutcome
{
    // A finished run fills one of these two by type; after a failure both stay empty, and empty
    // optionals compare equal.
    std::optional<int32_t> integer;
    std::optional<uint64_t> bits;
    std::string failure;
    bool emitFailed = false;
    int32_t finalA = 0, finalB = 0;  ///< the variables after the run
};

}  // namespace

// Generates the same random expression twice per seed, runs it plain and optimised from equal
// variable values, and compares result, failure text and final variables. Agreement means that
// rewriting changed nothing these runs observe.
TEST_F(CompiledCode, OptimisedAndPlainCodeAgreeOnRandomPrograms)
{
    ASSERT_EQ(b, a + 1);  // the two variables form the array {a, b}
    int compared = 0, foldedFailures = 0;
    for (uint32_t seed = 1; seed <= 6000; ++seed) {
        const bool asDouble = seed % 2 == 0;
        SCOPED_TRACE(::testing::Message() << "seed " << seed << (asDouble ? " double" : " int"));
        // A separate generator for the start values keeps them from shifting the sequence that
        // builds the code.
        std::mt19937 values(seed * 7919u);
        const int32_t initialA = std::uniform_int_distribution<int32_t>(-40, 40)(values);
        const int32_t initialB = std::uniform_int_distribution<int32_t>(-3, 3)(values);
        static const double specialDoubles[] = {-0.0, 0.0, -8.0, 1e-16, std::numeric_limits<double>::infinity(),
                                                -std::numeric_limits<double>::infinity(),
                                                std::numeric_limits<double>::quiet_NaN()};
        // Drawn once outside run, because the generated code stores only to a and b; f therefore
        // holds the same value in both runs.
        doubleOf(f) = values() % 3 == 0 ? specialDoubles[values() % std::size(specialDoubles)]
                                        : std::uniform_real_distribution<double>(-4, 4)(values);

        const auto run = [&](bool optimise) {
            ExpressionOutcome outcome;
            // The previous run may have assigned a and b, so both are put back before each run.
            intOf(a) = initialA;
            intOf(b) = initialB;
            auto program = newProgram(optimise);
            RandomCode code(seed, seven, a, b, f);
            try {
                if (asDouble) {
                    code.emitDouble(*program, 4);
                    program->emit(at, Opcode::doubleRet);
                } else {
                    code.emitInt(*program, 4);
                }
                program->emit(at, Opcode::halt);
            } catch (const CannotEvaluateExpression& failure) {
                // With the optimiser on, emitting can already fail, since constant parts are
                // computed then, such as a division by a constant zero. The return skips the run.
                outcome.failure = failure.what();
                outcome.emitFailed = true;
                return outcome;
            }
            try {
                const int32_t index = program->execute(context, 0);
                if (asDouble) {
                    const double d = context.doubleResult;  // doubleRet puts it there
                    uint64_t bits;
                    std::memcpy(&bits, &d, sizeof bits);
                    // NaN sign and payload may differ between equivalent computations, so any NaN
                    // is recorded as one pattern.
                    outcome.bits = std::isnan(d) ? 0x7ff8000000000000ull : bits;
                } else {
                    outcome.integer = index == 0 ? 0 : program->getIntStack()[static_cast<size_t>(index)];
                }
            } catch (const CannotEvaluateExpression& failure) {
                outcome.failure = failure.what();
            }
            // Reached after a failed run too, so assignments made before the failure are compared
            // as well.
            outcome.finalA = intOf(a);
            outcome.finalB = intOf(b);
            return outcome;
        };
        const ExpressionOutcome plain = run(false);
        const ExpressionOutcome optimised = run(true);
        ASSERT_FALSE(plain.emitFailed);
        if (optimised.emitFailed) {
            // A constant part fails when folded; run without folding it fails too
            // (possibly earlier, at an operation that depends on the state).
            EXPECT_FALSE(plain.failure.empty()) << "folding failed with " << optimised.failure;
            ++foldedFailures;
            continue;
        }
        EXPECT_EQ(plain.failure, optimised.failure);
        EXPECT_EQ(plain.integer, optimised.integer);
        EXPECT_EQ(plain.bits, optimised.bits);
        EXPECT_EQ(plain.finalA, optimised.finalA);
        EXPECT_EQ(plain.finalB, optimised.finalB);
        ++compared;
    }
    // These floors keep the test from passing idly: of 6000 seeds, at least 2001 must be compared
    // in full and at least 11 must fail while folding.
    EXPECT_GT(compared, 2000);
    EXPECT_GT(foldedFailures, 10);
}

TEST_F(CompiledCode, RewritesWithAVariableOperandKeepEveryValueAndFailure)
{
    // f OP c for the constants the identity and power rules look at, over the
    // values where rewrites tend to differ: signed zeros, negatives, infinities, NaN.
    const double inf = std::numeric_limits<double>::infinity();
    const double operands[] = {-0.0, 0.0, -8.0, -1.0, 0.5, 3.0, 1e-300, inf, -inf,
                               std::numeric_limits<double>::quiet_NaN()};
    struct Shape { const char* name; Opcode op; double c; };
    // In IEEE arithmetic -0.0 + 0 is 0.0 while -0.0 + -0 stays -0.0, so only the second may be
    // dropped as neutral; for minus it is the other way round. Likewise pow(-0.0, 0.5) is 0.0 but
    // sqrt(-0.0) is -0.0.
    const Shape shapes[] = {
        {"f + 0", Opcode::doublePlus, 0.0},  {"f + -0", Opcode::doublePlus, -0.0}, {"f - 0", Opcode::doubleMinus, 0.0},
        {"f - -0", Opcode::doubleMinus, -0.0}, {"f * 1", Opcode::doubleMul, 1.0}, {"f / 1", Opcode::doubleDiv, 1.0},
        {"f ^ 0", Opcode::doublePow, 0.0},   {"f ^ 1", Opcode::doublePow, 1.0},   {"f ^ 0.5", Opcode::doublePow, 0.5},
        {"f ^ 1/3", Opcode::doublePow, 0.3333333333333333}, {"f ^ 2", Opcode::doublePow, 2.0},
        {"f ^ 3", Opcode::doublePow, 3.0},   {"f ^ -1", Opcode::doublePow, -1.0},
    };
    for (const Shape& shape : shapes) {
        for (double operand : operands) {
            SCOPED_TRACE(::testing::Message() << shape.name << " with f = " << operand);
            doubleOf(f) = operand;
            // Index 0 holds the plain run and index 1 the optimised one, through the bool used as
            // a subscript.
            std::string failures[2];
            uint64_t bits[2] = {0, 0};
            for (bool optimise : {false, true}) {
                auto program = newProgram(optimise);
                // Loading f keeps one operand unknown at emit time, so the operation cannot be
                // folded into a constant from its operands.
                program->emit(at, Opcode::push, f);
                program->emit(at, Opcode::doubleLoad);
                program->emitDoublePush(at, shape.c);
                program->emit(at, shape.op);
                program->emit(at, Opcode::doubleRet);
                program->emit(at, Opcode::halt);
                try {
                    program->execute(context, 0);
                    const double d = context.doubleResult;
                    std::memcpy(&bits[optimise], &d, sizeof d);
                    if (std::isnan(d)) bits[optimise] = 1;  // any NaN
                } catch (const CannotEvaluateExpression& failure) {
                    failures[optimise] = failure.what();
                }
            }
            // After a failure bits keeps 0, which is also the pattern of 0.0; comparing the
            // failure texts as well tells the two apart.
            EXPECT_EQ(failures[0], failures[1]);
            EXPECT_EQ(bits[0], bits[1]);
        }
    }
}
