// The peephole optimiser: each rule as a listing before (optimiser off) and
// after (optimiser on), in the printed format with the padding squeezed to
// " | ", plus the folding failures and the barriers.

#include "compiler/program.h"

#include "model/errors.h"
#include "model/network/system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using bytecode::Opcode;

namespace {

/** One instruction to emit: an opcode with its argument words, a double push,
 * or a label (barrier). */
struct OptimiserStep
{
    // The kind decides which other fields emitAll reads: op and args for an instruction, value for
    // a doublePush, and none of them for a label.
    enum Kind { instruction, doublePush, label } kind = instruction;
    Opcode op = Opcode::nop;
    // Argument words in the order they follow the opcode. emitAll passes on three at most, so a
    // longer list would lose its tail without an error.
    std::vector<int32_t> args;
    // A double of its own, not a pair of argument words, so that -0.0 and NaN reach emitDoublePush
    // as they are. The sign of zero decides cases here: adding -0.0 disappears, adding 0 stays.
    double value = 0;
};

// The three builders fill the struct by position, so they depend on the field order kind, op,
// args, value.
OptimiserStep I(Opcode op, std::vector<int32_t> args = {}) { return {OptimiserStep::instruction, op, std::move(args), 0}; }
OptimiserStep D(double value) { return {OptimiserStep::doublePush, Opcode::doublePush, {}, value}; }
// A label emits no step position of its own but still takes up an index in the list. In push 2,
// label, push 3 the second push is therefore emitted at positionOf(2), not positionOf(1).
OptimiserStep L() { return {OptimiserStep::label, Opcode::nop, {}, 0}; }

/** Instruction i is emitted at position (100 i, 100 i + 1). */
QOVA::position_t positionOf(size_t i) { return {static_cast<uint32_t>(100 * i), static_cast<uint32_t>(100 * i + 1)}; }

/** A system whose variable 0 is the constant 7 and variable 1 an int in [0, 10]. */
std::shared_ptr<System> smallSystem()
{
    // The tests address variables by index, so the order of the two additions matters: the
    // constant must come first to be variable 0.
    auto system = std::make_shared<System>();
    // Reading it goes through two rules. push 0, load first becomes lid 0, and the loop starts
    // again; then tryOneInstructionRules finds a constant that is not dynamic and replaces lid 0
    // with push 7.
    system->addIntConstant(7, false);
    // This one is not constant, so lid 1 stays in the code. The cases use it as an operand whose
    // value the optimiser cannot know, which keeps the constant folding rules away from rewrites
    // that must hold for any left operand.
    system->addIntVariable("v", 0, 10, 3, false);
    return system;
}

// Positions come from the index in this list, not from the size of the program, so a second call
// on the same program starts again at positionOf(0). An exception thrown while an instruction is
// emitted passes straight through to the caller, and the remaining steps are not emitted.
void emitAll(Program& program, const std::vector<OptimiserStep>& steps)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const OptimiserStep& s = steps[i];
        switch (s.kind) {
        case OptimiserStep::label: program.label(); break;
        case OptimiserStep::doublePush: program.emitDoublePush(positionOf(i), s.value); break;
        case OptimiserStep::instruction:
            // The number of argument words is fixed by the call, so the list has to be unpacked
            // into one call per length.
            switch (s.args.size()) {
            case 0: program.emit(positionOf(i), s.op); break;
            case 1: program.emit(positionOf(i), s.op, s.args[0]); break;
            case 2: program.emit(positionOf(i), s.op, s.args[0], s.args[1]); break;
            // Reached for three or more words, such as array 3 2 0. It indexes args[2], so the
            // list must not be shorter than three.
            default: program.emit(positionOf(i), s.op, s.args[0], s.args[1], s.args[2]); break;
            }
        }
    }
}

/** The printed listing, one string per line, the tab padding shown as " | ". */
std::vector<std::string> listing(const Program& program)
{
    // Works on the printed text, so the expected strings cover the word index, the raw code words
    // and the mnemonic together. The index counts words: after a two-word push the next line
    // starts with 2.
    std::ostringstream text;
    program.print(text);
    std::vector<std::string> lines;
    std::istringstream in(text.str());
    std::string line;
    while (std::getline(in, line)) {
        const auto tabs = line.find('\t');
        if (tabs == std::string::npos) {  // long prefix: the mnemonic follows on the next line
            std::string rest;
            std::getline(in, rest);
            // The joined line gets its tabs from the second half, which is why the search for the
            // first tab is repeated below instead of reusing the result above.
            line += rest;
        }
        const auto first = line.find('\t');
        const auto last = line.find_last_of('\t');
        // Cuts out everything from the first tab to the last, however many there are. The blank
        // before the bar is the one that ends the printed prefix: "0: 0 5 " and "push 5" give "0:
        // 0 5 | push 5".
        lines.push_back(line.substr(0, first) + "| " + line.substr(last + 1));
    }
    return lines;
}

// Each program gets a fresh system, so the optimised and the plain build of one case share no
// state.
std::shared_ptr<Program> build(const std::vector<OptimiserStep>& steps, bool optimise)
{
    auto program = std::make_shared<Program>(smallSystem());
    // Must come before the steps are emitted. The optimiser works on the tail as each instruction
    // arrives, so code that is already there would not be rewritten by switching it on later.
    program->setOptimising(optimise);
    emitAll(*program, steps);
    return program;
}

// Used for the failure message, where one text is easier to compare by eye than a printed vector
// of strings.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

// Holds the optimised listing but no plain one. The plain code is just the steps as given; it is
// built for the failure message and not compared with anything.
struct RuleCase
{
    const char* name;
    std::vector<OptimiserStep> steps;
    // The whole listing, not just the rewritten part, so an instruction left behind or removed by
    // mistake also fails the case.
    std::vector<std::string> after;
};

}  // namespace

// Cases come in pairs around the limits of a rule. 65536 * -32768 is exactly -2147483648 and
// folds, while 65536 * -32769 is -2147549184 and stays. The clock constraint packs its bound as 2
// * 10 plus 1 when the strictness word is 0, giving 20 for strict and 21 for non-strict. A
// constant index shows a cascade: push 3, push 2, array 3 2 0 turns the index into push 4 (2 *
// width 2) and plus, and emitting that plus folds 3 + 4 into push 7.
TEST(Optimiser, RulesRewriteTheTailAsListed)
{
    // Truncated to an integer this is 0, which does not equal the exponent, so the integer power
    // rule leaves it alone. The listing prints it as 0.333333, but its two code words carry the
    // full value.
    const double third = 0.3333333333333333;
    // A doublePush takes three words: the opcode and the two halves of the double, low half first,
    // so 0.75 appears as 0 and 1072168960. The pair lid 1, int2Double at the start of many cases
    // produces a double that is unknown at compile time. With a doublePush there instead, the
    // folding rule for two constants would match first and the rewrite under test would not be
    // reached.
    const std::vector<RuleCase> cases = {
        {"constant integer operation", {I(Opcode::push, {2}), I(Opcode::push, {3}), I(Opcode::plus)},
         {"0: 0 5 | push 5"}},
        {"folds cascade", {I(Opcode::push, {2}), I(Opcode::push, {3}), I(Opcode::plus), I(Opcode::push, {4}),
                           I(Opcode::mult)},
         {"0: 0 20 | push 20"}},
        // A result beyond 32 bits stays for the interpreter, which wraps it in a run and
        // refuses it where a constant is computed.
        {"a sum beyond 32 bits is not folded", {I(Opcode::push, {INT32_MAX}), I(Opcode::push, {1}), I(Opcode::plus)},
         {"0: 0 2147483647 | push 2147483647", "2: 0 1 | push 1", "4: 5 | plus"}},
        {"a product beyond 32 bits is not folded",
         {I(Opcode::push, {65536}), I(Opcode::push, {-32769}), I(Opcode::mult)},
         {"0: 0 65536 | push 65536", "2: 0 -32769 | push -32769", "4: 7 | mult"}},
        {"a product at the end of 32 bits is folded", {I(Opcode::push, {65536}), I(Opcode::push, {-32768}), I(Opcode::mult)},
         {"0: 0 -2147483648 | push -2147483648"}},
        {"minus keeps operand order", {I(Opcode::push, {2}), I(Opcode::push, {9}), I(Opcode::minus)},
         {"0: 0 -7 | push -7"}},
        {"logical and of non-zero operands is 1", {I(Opcode::push, {4}), I(Opcode::push, {-2}), I(Opcode::and_)},
         {"0: 0 1 | push 1"}},
        {"le", {I(Opcode::push, {3}), I(Opcode::push, {3}), I(Opcode::le)}, {"0: 0 1 | push 1"}},
        {"min", {I(Opcode::push, {3}), I(Opcode::push, {-4}), I(Opcode::min)}, {"0: 0 -4 | push -4"}},
        {"division is never folded", {I(Opcode::push, {7}), I(Opcode::push, {0}), I(Opcode::div)},
         {"0: 0 7 | push 7", "2: 0 0 | push 0", "4: 8 | div"}},
        {"shifts are never folded", {I(Opcode::push, {1}), I(Opcode::push, {40}), I(Opcode::blsh)},
         {"0: 0 1 | push 1", "2: 0 40 | push 40", "4: 13 | blsh"}},
        {"immediate clock constraint, strict",
         {I(Opcode::push, {2}), I(Opcode::push, {3}), I(Opcode::push, {10}), I(Opcode::cexpr, {1})},
         {"0: 42 2 3 20 | cexpri 2 3 20"}},
        {"immediate clock constraint, non-strict",
         {I(Opcode::push, {2}), I(Opcode::push, {3}), I(Opcode::push, {10}), I(Opcode::cexpr, {0})},
         {"0: 42 2 3 21 | cexpri 2 3 21"}},
        {"rational constant", {I(Opcode::push, {3}), I(Opcode::push, {4}), I(Opcode::rational2Double)},
         {"0: 52 0 1072168960 | doublePush 0.75"}},
        {"swap of two pushes", {I(Opcode::lid, {1}), I(Opcode::push, {2}), I(Opcode::swap)},
         {"0: 0 2 | push 2", "2: 4 1 | lid 1"}},
        {"double negation of a truth value",
         {I(Opcode::lid, {1}), I(Opcode::push, {2}), I(Opcode::lt), I(Opcode::not_), I(Opcode::not_)},
         {"0: 4 1 | lid 1", "2: 0 2 | push 2", "4: 17 | lt"}},
        {"double negation of a plain value stays", {I(Opcode::lid, {1}), I(Opcode::not_), I(Opcode::not_)},
         {"0: 4 1 | lid 1", "2: 30 | not", "3: 30 | not"}},
        {"store with immediate operands", {I(Opcode::push, {1}), I(Opcode::push, {5}), I(Opcode::store)},
         {"0: 24 1 5 | storeI 1 5"}},
        {"store whose result is dropped",
         {I(Opcode::push, {1}), I(Opcode::push, {5}), I(Opcode::store), I(Opcode::pop)},
         {"0: 25 1 5 | storeIPop 1 5"}},
        {"constant double operation", {D(2), D(3), I(Opcode::doublePlus)}, {"0: 52 0 1075052544 | doublePush 5"}},
        {"a tiny divisor divides", {D(1), D(1e-16), I(Opcode::doubleDiv)},
         {"0: 52 937459712 1128383353 | doublePush 1e+16"}},
        {"pow by one disappears", {I(Opcode::lid, {1}), I(Opcode::int2Double), D(1), I(Opcode::doublePow)},
         {"0: 4 1 | lid 1", "2: 60 | int2Double"}},
        {"pow by zero becomes an integer power",
         {I(Opcode::lid, {1}), I(Opcode::int2Double), D(0), I(Opcode::doublePow)},
         {"0: 4 1 | lid 1", "2: 60 | int2Double", "3: 0 0 | push 0", "5: 79 | doublePowInt"}},
        {"pow by an integer becomes an integer power",
         {I(Opcode::lid, {1}), I(Opcode::int2Double), D(-3), I(Opcode::doublePow)},
         {"0: 4 1 | lid 1", "2: 60 | int2Double", "3: 0 -3 | push -3", "5: 79 | doublePowInt"}},
        {"pow by a non-integer stays pow", {I(Opcode::lid, {1}), I(Opcode::int2Double), D(2.5), I(Opcode::doublePow)},
         {"0: 4 1 | lid 1", "2: 60 | int2Double", "3: 52 0 1074003968 | doublePush 2.5", "6: 78 | doublePow"}},
        {"pow by a power of two beyond int32 stays pow",
         {I(Opcode::lid, {1}), I(Opcode::int2Double), D(4294967296.0), I(Opcode::doublePow)},
         {"0: 4 1 | lid 1", "2: 60 | int2Double", "3: 52 0 1106247680 | doublePush 4.29497e+09", "6: 78 | doublePow"}},
        // pow(v, 0.5) is not sqrt(v) for v = -0 or -infinity, pow(v, 1/3) is not
        // cbrt(v) for negative v, and the failures differ: those stay pow.
        {"pow by one half stays pow", {I(Opcode::lid, {1}), I(Opcode::int2Double), D(0.5), I(Opcode::doublePow)},
         {"0: 4 1 | lid 1", "2: 60 | int2Double", "3: 52 0 1071644672 | doublePush 0.5", "6: 78 | doublePow"}},
        {"pow by one third stays pow",
         {I(Opcode::lid, {1}), I(Opcode::int2Double), D(third), I(Opcode::doublePow)},
         {"0: 4 1 | lid 1", "2: 60 | int2Double", "3: 52 1431655765 1070945621 | doublePush 0.333333",
          "6: 78 | doublePow"}},
        {"integer power by one disappears",
         {I(Opcode::lid, {1}), I(Opcode::int2Double), I(Opcode::push, {1}), I(Opcode::doublePowInt)},
         {"0: 4 1 | lid 1", "2: 60 | int2Double"}},
        {"times one disappears", {I(Opcode::lid, {1}), I(Opcode::int2Double), D(1), I(Opcode::doubleMul)},
         {"0: 4 1 | lid 1", "2: 60 | int2Double"}},
        {"minus zero disappears", {I(Opcode::lid, {1}), I(Opcode::int2Double), D(0), I(Opcode::doubleMinus)},
         {"0: 4 1 | lid 1", "2: 60 | int2Double"}},
        // -0 + 0 is +0: adding zero is not an identity, adding minus zero is.
        {"plus zero stays", {I(Opcode::lid, {1}), I(Opcode::int2Double), D(0), I(Opcode::doublePlus)},
         {"0: 4 1 | lid 1", "2: 60 | int2Double", "3: 52 0 0 | doublePush 0", "6: 54 | doublePlus"}},
        {"plus minus zero disappears", {I(Opcode::lid, {1}), I(Opcode::int2Double), D(-0.0), I(Opcode::doublePlus)},
         {"0: 4 1 | lid 1", "2: 60 | int2Double"}},
        {"pair rules need three instructions in the window", {D(1), I(Opcode::doubleMul)},
         {"0: 52 0 1072693248 | doublePush 1", "3: 56 | doubleMul"}},
        {"read of a constant variable", {I(Opcode::push, {0}), I(Opcode::load)}, {"0: 0 7 | push 7"}},
        {"read of a state variable", {I(Opcode::push, {1}), I(Opcode::load)}, {"0: 4 1 | lid 1"}},
        {"negated constant", {I(Opcode::push, {5}), I(Opcode::uminus)}, {"0: 0 -5 | push -5"}},
        {"negated INT_MIN is not folded", {I(Opcode::push, {INT32_MIN}), I(Opcode::uminus)},
         {"0: 0 -2147483648 | push -2147483648", "2: 29 | uminus"}},
        {"not of a constant", {I(Opcode::push, {0}), I(Opcode::not_)}, {"0: 0 1 | push 1"}},
        {"plus zero", {I(Opcode::lid, {1}), I(Opcode::push, {0}), I(Opcode::plus)}, {"0: 4 1 | lid 1"}},
        {"times one", {I(Opcode::lid, {1}), I(Opcode::push, {1}), I(Opcode::mult)}, {"0: 4 1 | lid 1"}},
        {"times zero is kept (no algebra)", {I(Opcode::lid, {1}), I(Opcode::push, {0}), I(Opcode::mult)},
         {"0: 4 1 | lid 1", "2: 0 0 | push 0", "4: 7 | mult"}},
        {"copy of a variable value into another",
         {I(Opcode::push, {3}), I(Opcode::lid, {1}), I(Opcode::load), I(Opcode::store)},
         {"0: 0 3 | push 3", "2: 4 1 | lid 1", "4: 26 1 | assignN 1"}},
        {"double copy", {I(Opcode::push, {3}), I(Opcode::lid, {1}), I(Opcode::doubleLoad), I(Opcode::doubleStore)},
         {"0: 0 3 | push 3", "2: 4 1 | lid 1", "4: 137 1 | doubleAssignN 1"}},
        {"clock copy", {I(Opcode::push, {3}), I(Opcode::push, {1}), I(Opcode::clockLoad), I(Opcode::clockStore)},
         {"0: 0 3 | push 3", "2: 0 1 | push 1", "4: 38 | clockCopy"}},
        {"constant index", {I(Opcode::push, {3}), I(Opcode::push, {2}), I(Opcode::array, {3, 2, 0})},
         {"0: 0 7 | push 7"}},
        {"constant index of a computed base", {I(Opcode::lid, {1}), I(Opcode::push, {2}), I(Opcode::array, {3, 2, 0})},
         {"0: 4 1 | lid 1", "2: 0 4 | push 4", "4: 5 | plus"}},
        {"index out of range is left to the run-time check",
         {I(Opcode::lid, {1}), I(Opcode::push, {5}), I(Opcode::array, {3, 2, 0})},
         {"0: 4 1 | lid 1", "2: 0 5 | push 5", "4: 44 3 2 0 | array 3 2 0"}},
        {"copy of a constant", {I(Opcode::push, {3}), I(Opcode::copy)}, {"0: 0 3 | push 3", "2: 0 3 | push 3"}},
        {"block copy", {I(Opcode::push, {3}), I(Opcode::lid, {1}), I(Opcode::loadN, {2}), I(Opcode::storeN, {2})},
         {"0: 0 3 | push 3", "2: 4 1 | lid 1", "4: 26 2 | assignN 2"}},
        {"block copy of unequal counts stays",
         {I(Opcode::push, {3}), I(Opcode::lid, {1}), I(Opcode::loadN, {2}), I(Opcode::storeN, {3})},
         {"0: 0 3 | push 3", "2: 4 1 | lid 1", "4: 2 2 | loadN 2", "6: 23 3 | storeN 3"}},
        {"double block copy",
         {I(Opcode::push, {3}), I(Opcode::lid, {1}), I(Opcode::doubleLoadN, {4}), I(Opcode::doubleStoreN, {4})},
         {"0: 0 3 | push 3", "2: 4 1 | lid 1", "4: 137 4 | doubleAssignN 4"}},
        {"clock block copy",
         {I(Opcode::push, {3}), I(Opcode::lid, {1}), I(Opcode::clockLoadN, {2}), I(Opcode::clockStoreN, {2})},
         {"0: 0 3 | push 3", "2: 4 1 | lid 1", "4: 39 2 | clockCopyN 2"}},
        {"integer constant as double", {I(Opcode::push, {4}), I(Opcode::int2Double)},
         {"0: 52 0 1074790400 | doublePush 4"}},
        {"function of a double constant", {D(-2.5), I(Opcode::doubleFAbs)}, {"0: 52 0 1074003968 | doublePush 2.5"}},
        {"sqrt of minus zero is minus zero", {D(-0.0), I(Opcode::doubleSqrt)},
         {"0: 52 0 -2147483648 | doublePush -0"}},
        {"single block load", {I(Opcode::lid, {1}), I(Opcode::loadN, {1})}, {"0: 4 1 | lid 1", "2: 1 | load"}},
        {"single block store", {I(Opcode::lid, {1}), I(Opcode::lid, {1}), I(Opcode::storeN, {1})},
         {"0: 4 1 | lid 1", "2: 4 1 | lid 1", "4: 22 | store"}},
        {"a label stops folding", {I(Opcode::push, {2}), L(), I(Opcode::push, {3}), I(Opcode::plus)},
         {"0: 0 2 | push 2", "2: 0 3 | push 3", "4: 5 | plus"}},
        {"halt closes the window", {I(Opcode::push, {2}), I(Opcode::halt), I(Opcode::push, {3}), I(Opcode::plus)},
         {"0: 0 2 | push 2", "2: 47 | halt", "3: 0 3 | push 3", "5: 5 | plus"}},
        {"return closes the window", {I(Opcode::push, {2}), I(Opcode::return_), I(Opcode::push, {3}), I(Opcode::plus)},
         {"0: 0 2 | push 2", "2: 50 | return", "3: 0 3 | push 3", "5: 5 | plus"}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = build(c.steps, false);
        const auto after = build(c.steps, true);
        // An EXPECT, so one broken rule does not hide the results of the cases after it. The trace
        // above names the case.
        EXPECT_EQ(listing(*after), c.after) << "before:\n" << joined(listing(*before)) << "after:\n"
                                            << joined(listing(*after));
        // Code and positions run in parallel, one position per word, and a rule that shortens one
        // must shorten the other. The single block rules resize both by hand: loadN 1 gives up its
        // count word when it becomes load.
        EXPECT_EQ(after->getCode().size(), after->getPositions().size());
    }
}

// Source positions must survive a rewrite, because a run-time failure is reported at the position
// stored for the instruction. The leading lid 1 puts the replaced group at step 1, so a rewrite
// that took the position of the start of the program would be noticed.
TEST(Optimiser, NewInstructionsTakeThePositionOfTheFirstReplacedOne)
{
    // Trace: lid 1 fills words 0 and 1, then the three pushes and cexpr shrink to cexpri 2 3 8 in
    // words 2 to 5, which makes 6 words.
    auto program = build({I(Opcode::lid, {1}), I(Opcode::push, {2}), I(Opcode::push, {3}), I(Opcode::push, {4}),
                          I(Opcode::cexpr, {1})},
                         true);
    // Fatal, since the checks below read positions up to word 5.
    ASSERT_EQ(program->size(), 6);
    EXPECT_EQ(program->getPosition(2), positionOf(1));  // cexpri at the first push's position
    // The last argument word, to show that the position is stored for the whole instruction and
    // not just for its opcode.
    EXPECT_EQ(program->getPosition(5), positionOf(1));

    // Here nothing is emitted anew: the integer rule overwrites the argument of the first push
    // with 5 and cuts off the rest, so the position is kept because it was never touched.
    auto folded = build({I(Opcode::lid, {1}), I(Opcode::push, {2}), I(Opcode::push, {3}), I(Opcode::plus)}, true);
    EXPECT_EQ(folded->getPosition(2), positionOf(1));
}

// A rule that folds a failing operation throws before it truncates anything. The test checks the
// text, the position and that the code is still there afterwards.
TEST(Optimiser, FoldingFailuresReportTheRunTimeTextAndLeaveTheCode)
{
    // A marker, not an index: no list of steps is that long. It is replaced by the index of the
    // last step when the position is compared.
    constexpr size_t LAST = SIZE_MAX;
    struct Case
    {
        const char* name;
        std::vector<OptimiserStep> steps;
        const char* message;
        size_t positionedAt;  // the step whose position the failure carries (LAST: the failing operation's)
    };
    // The rational case carries step 0 because its rule throws with the position of the first
    // push. The double rules pass on the position of the operation itself, hence LAST.
    const std::vector<Case> cases = {
        {"integer division by zero in a rational",
         {I(Opcode::push, {1}), I(Opcode::push, {0}), I(Opcode::rational2Double)}, "Division by zero", 0},
        {"double division by zero", {D(1), D(0), I(Opcode::doubleDiv)}, "Division by zero", LAST},
        {"double division by minus zero", {D(1), D(-0.0), I(Opcode::doubleDiv)}, "Division by zero", LAST},
        {"pow of a negative base with a fractional exponent", {D(-8), D(0.3333333333333333), I(Opcode::doublePow)},
         "Bad values for pow", LAST},
        {"pow with a NaN exponent", {D(-8), D(std::numeric_limits<double>::quiet_NaN()), I(Opcode::doublePow)},
         "Bad values for pow", LAST},
        {"ln of zero", {D(0), I(Opcode::doubleLn)}, "Ln of non-positive number", LAST},
        {"log of a negative number", {D(-1), I(Opcode::doubleLog)}, "Log of non-positive number", LAST},
        {"sqrt of a negative number", {D(-1), I(Opcode::doubleSqrt)}, "Sqrt of negative number", LAST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = std::make_shared<Program>(smallSystem());
        program->setOptimising(true);
        // The operands without the operation, so nothing can fail yet. Needs at least one step in
        // the list, or end() - 1 would be invalid.
        std::vector<OptimiserStep> allButLast(c.steps.begin(), c.steps.end() - 1);
        emitAll(*program, allButLast);
        // The size with one set of operands. For ln of zero that is 3 words; the second round adds
        // another doublePush before the failing instruction.
        const int32_t before = program->size();
        try {
            // Emits the operands again and then the operation. The rules look at the end of the
            // window, so the failing group is the second set, whose positions start again at step
            // 0.
            emitAll(*program, c.steps);
            // Leaves the test function at once, so the cases after a missing failure are not run.
            FAIL() << "no failure";
        } catch (const CannotEvaluateExpression& failure) {
            EXPECT_EQ(std::string(failure.what()), c.message);
            // The position a run would have failed at: the operation's own (a query's error then
            // points into its text, not nowhere).
            EXPECT_EQ(failure.getPosition(), positionOf(c.positionedAt == LAST ? c.steps.size() - 1 : c.positionedAt));
        }
        // The operand code emitted the second time and the failing instruction remain as emitted.
        EXPECT_GT(program->size(), before);
        // The exception must not leave the two arrays at different lengths, as the program can
        // still be used after it has been caught.
        EXPECT_EQ(program->getCode().size(), program->getPositions().size());
    }
}

// Scratch code is emitted behind real code and then taken back. Restoring the size alone would not
// be enough: the window must list the earlier instructions again, or later operations could not
// fold with them.
TEST(Optimiser, MarkAndRewindRestoreCodeAndWindowAroundScratchCode)
{
    auto program = std::make_shared<Program>(smallSystem());
    program->setOptimising(true);
    program->emit(positionOf(0), Opcode::push, 2);
    // A copy and not a reference, so it keeps the state before the scratch code while the program
    // goes on changing.
    const auto windowBefore = program->getWindow();
    const int32_t start = program->mark();
    program->emit(positionOf(1), Opcode::push, 3);
    program->emit(positionOf(2), Opcode::push, 4);
    // Folds 3 * 4 into push 12. The loop then looks at push 2 followed by push 12, where no rule
    // applies, so the code before the mark is left alone.
    program->emit(positionOf(3), Opcode::mult);
    program->emit(positionOf(4), Opcode::halt);
    EXPECT_EQ(listing(*program), (std::vector<std::string>{"0: 0 2 | push 2", "2: 0 12 | push 12", "4: 47 | halt"}));
    program->rewind(start);
    EXPECT_EQ(program->size(), 2);
    EXPECT_EQ(program->getWindow(), windowBefore);
    // The window is back: the next operation folds with the code before the mark.
    program->emit(positionOf(5), Opcode::push, 5);
    // Needs both pushes in the window: 2 from before the mark and 5 from after the rewind. They
    // fold into push 7 at word 0.
    program->emit(positionOf(6), Opcode::plus);
    EXPECT_EQ(listing(*program), (std::vector<std::string>{"0: 0 7 | push 7"}));
}

TEST(OptimiserSwitch, TheEnvironmentVariableTurnsTheOptimiserOffForTheProcess)
{
    // The variable is read once at start-up, so each setting is checked in a
    // fresh run of this test program; the probe mode makes that run check
    // what it was told to expect.
    if (const char* probe = std::getenv("VELTRA_OPTIMISER_PROBE")) {
        // An empty system is enough, as the code below uses no variable. The setting is not
        // touched here, because the default taken from the environment is what is being checked.
        auto program = std::make_shared<Program>(std::make_shared<System>());
        EXPECT_EQ(program->isOptimising(), std::string(probe) == "on");
        program->emit(positionOf(0), Opcode::push, 2);
        program->emit(positionOf(1), Opcode::push, 3);
        program->emit(positionOf(2), Opcode::plus);
        // Checks the effect as well as the flag: 2 + 3 folds to one push of 2 words, while without
        // folding two pushes and a plus take 5.
        EXPECT_EQ(program->size(), std::string(probe) == "on" ? 2 : 5);
        // Keeps the probe run from going on to start further runs of itself.
        return;
    }
    char self[4096];
    // readlink does not write a terminating zero, so one byte is held back for it. On failure it
    // returns -1, which must be caught before length is used as an index.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    // The quotes keep a path with blanks in one piece for the shell. The filter limits the fresh
    // run to this test, and its output is dropped because the exit status tells the result: 0 when
    // the checks pass.
    const std::string run = std::string("'") + self +
                            "' --gtest_filter=OptimiserSwitch.* > /dev/null 2>&1";
    // Present with an empty value: off. Absent: on.
    EXPECT_EQ(std::system(("VELTRA_DISABLE_OPTIMISER= VELTRA_OPTIMISER_PROBE=off " + run).c_str()), 0);
    // env -u removes the variable even if this test program was itself started with it set;
    // leaving it out of the command would let the child inherit it.
    EXPECT_EQ(std::system(("env -u VELTRA_DISABLE_OPTIMISER VELTRA_OPTIMISER_PROBE=on " + run).c_str()), 0);
    // A probe that expects the wrong setting fails, so the check is real.
    EXPECT_NE(std::system(("VELTRA_DISABLE_OPTIMISER=1 VELTRA_OPTIMISER_PROBE=on " + run).c_str()), 0);
}
