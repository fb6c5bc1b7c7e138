// MITL formulas compiled from queries and their progression: the texts of the
// node classes, the operations of the nodes, and one progression step per case
// against verdicts derived by hand from the meaning of the operators, the state
// being unchanged during the elapsed time.

#include "smc/mitl_alterator.h"

#include "base/errors.h"
#include "model/state/concrete_state.h"
#include "smc/value_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using value_testing::Model;

const char* const two_flags = R"(
int a = 0;
int b = 0;
int p = 0;
int q = 0;
clock x;
process P() { state A; init A; }
system P;
)";

struct Formulas
{
    Model model{two_flags};

    MitlPtr compile(const std::string& formula)
    {
        auto job = model.compile("Pr " + formula);
        EXPECT_TRUE(job) << formula;
        auto mitl = std::dynamic_pointer_cast<MitlExpr>(job->getArgument(0));
        EXPECT_TRUE(mitl) << formula;
        return mitl;
    }

    std::unique_ptr<ConcreteState> state(int p, int q, double clock = 0)
    {
        auto s = model.initialState();
        s->intValues[model.slot("p")] = p;
        s->intValues[model.slot("q")] = q;
        s->clockValues()[model.clock("x")] = clock;
        return s;
    }
};

TEST(MitlFormula, texts_of_the_node_classes)
{
    Formulas f;
    MitlPtr until = f.compile("(a U[0,5] b)");
    ASSERT_TRUE(until);
    EXPECT_EQ(until->toString(), "(aU[0;5]b)");
    auto* u = dynamic_cast<MitlUntil*>(until.get());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(std::make_shared<MitlConj>(u->left, u->right)->toString(), "(a/\\b)");
    EXPECT_EQ(std::make_shared<MitlDisj>(u->left, u->right)->toString(), "(a\\/b)");
    EXPECT_EQ(std::make_shared<MitlRelease>(u->left, u->right, 1.5, 2)->toString(), "(aR[1.5;2]b)");
    EXPECT_EQ(f.compile("(X p)")->toString(), "(Xp)");
    EXPECT_EQ(mitlTrue()->toString(), "(true)");
    EXPECT_EQ(mitlFalse()->toString(), "(false)");
    EXPECT_EQ(f.compile("(<>[1,2] p)")->toString(), "(1U[1;2]p)");
}

TEST(MitlFormula, compilation_evaluates_bounds_and_stamps_positions)
{
    Formulas f;
    MitlPtr formula = f.compile("((a U[2,6] b) && (X q))");
    auto* conj = dynamic_cast<MitlConj*>(formula.get());
    ASSERT_NE(conj, nullptr);
    auto* until = dynamic_cast<MitlUntil*>(conj->left.get());
    ASSERT_NE(until, nullptr);
    EXPECT_EQ(until->lower, 2.0);
    EXPECT_EQ(until->upper, 6.0);
    EXPECT_FALSE(until->position.isUnknown());
    EXPECT_FALSE(conj->position.isUnknown());
    EXPECT_NE(until->position, conj->position);
    // Node operations: atoms in order as the very shared pointers, next operators found.
    std::vector<std::shared_ptr<Expression>> atoms;
    formula->collectAtoms(atoms);
    ASSERT_EQ(atoms.size(), 3u);
    EXPECT_EQ(atoms[0], dynamic_cast<MitlAtom&>(*until->left).expression);
    EXPECT_EQ(atoms[2], dynamic_cast<MitlAtom&>(*dynamic_cast<MitlNext&>(*conj->right).operand).expression);
    EXPECT_TRUE(formula->hasNext());
    EXPECT_FALSE(conj->left->hasNext());
    EXPECT_FALSE(formula->isTrue());
    EXPECT_FALSE(formula->isFalse());
    // A conjunction of two true constants is not decided until it is progressed.
    EXPECT_FALSE(std::make_shared<MitlConj>(mitlTrue(), mitlTrue())->isTrue());
    // The Expression side: negation is the node itself, evaluation 0.
    EXPECT_EQ(formula->negate(), formula);
    auto s = f.state(1, 1);
    ConcreteEvalContext context(s.get());
    EXPECT_EQ(formula->evaluate(context), 0);
    EXPECT_THROW(formula->setVal(1), Bug);
}

struct StepCase
{
    const char* name;
    const char* formula;
    int p, q;
    double elapsed;
    const char* expected;  ///< text of the progressed formula
};

// Verdicts by hand: the state (p, q) holds during the whole step [0, elapsed).
const StepCase step_cases[] = {
    {"atom true", "(<>[0,0] p)", 1, 0, 0, "(true)"},
    {"until: right now", "(p U[0,10] q)", 0, 1, 3, "(true)"},
    {"until: left now, interval goes on", "(p U[0,10] q)", 1, 0, 3, "(pU[0;7]q)"},
    {"until: neither side", "(p U[0,10] q)", 0, 0, 3, "(false)"},
    {"until: not open yet, left holds", "(p U[2,10] q)", 1, 0, 1, "(pU[1;9]q)"},
    {"until: not open yet, left fails", "(p U[2,10] q)", 0, 1, 1, "(false)"},
    {"until: closes inside the step", "(p U[0,5] q)", 0, 1, 6, "(true)"},
    {"until: closes inside the step, right fails", "(p U[0,5] q)", 1, 0, 6, "(false)"},
    // The interval [2, 5] lies inside the step: both sides hold throughout, so q holds at 2.
    {"until: skipped interval, both hold", "(p U[2,5] q)", 1, 1, 6, "(true)"},
    {"until: skipped interval, right fails", "(p U[2,5] q)", 1, 0, 6, "(false)"},
    {"until: skipped interval, left fails", "(p U[2,5] q)", 0, 1, 6, "(false)"},
    // The interval opens inside the step (at 2) and q holds there.
    {"until: opens inside the step", "(p U[2,10] q)", 1, 1, 3, "(true)"},
    {"until: opens inside the step, right fails", "(p U[2,10] q)", 1, 0, 3, "(pU[0;7]q)"},
    {"release: right fails", "(p R[0,10] q)", 1, 0, 4, "(false)"},
    {"release: released", "(p R[0,10] q)", 1, 1, 4, "(true)"},
    {"release: goes on", "(p R[0,10] q)", 0, 1, 4, "(pR[0;6]q)"},
    {"release: not open yet", "(p R[2,10] q)", 0, 0, 1, "(pR[1;9]q)"},
    {"release: skipped, right now", "(p R[2,5] q)", 0, 1, 6, "(true)"},
    // The operand waits, unprogressed, in the yielded form of the node (checked below).
    {"next: operand unprogressed", "(X p)", 0, 0, 100, "(Xp)"},
    {"conjunction folds to the undecided part", "((<>[0,1] q) && (q U[0,4] p))", 0, 1, 1, "(qU[0;3]p)"},
    {"infinite step decides an open until", "(p U[0,10] q)", 1, 0, std::numeric_limits<double>::infinity(),
     "(false)"},
};

TEST(MitlProgression, one_step_against_hand_verdicts)
{
    Formulas f;
    Alterator alterator;
    for (const StepCase& c : step_cases) {
        SCOPED_TRACE(c.name);
        MitlPtr formula = f.compile(c.formula);
        ASSERT_TRUE(formula);
        const std::string before = formula->toString();
        auto s = f.state(c.p, c.q);
        MitlPtr result = alterator.alter(formula, *s, c.elapsed);
        EXPECT_EQ(result->toString(), c.expected);
        EXPECT_EQ(formula->toString(), before) << "the query's formula is never changed";
    }
}

TEST(MitlProgression, next_yields_the_same_node_and_constants_are_shared)
{
    Formulas f;
    Alterator alterator;
    MitlPtr next = f.compile("(X (p U[0,3] q))");
    auto s = f.state(1, 1);
    // The operand waits for the next step unprogressed and uncopied, in the node's yielded form,
    // which is made once: meeting the node again allocates nothing.
    const MitlPtr yielded = alterator.alter(next, *s, 1);
    auto* waiting = dynamic_cast<MitlNext*>(yielded.get());
    ASSERT_NE(waiting, nullptr);
    EXPECT_TRUE(waiting->yielded);
    EXPECT_EQ(waiting->operand.get(), dynamic_cast<MitlNext&>(*next).operand.get());
    EXPECT_EQ(alterator.alter(next, *s, 1).get(), yielded.get());
    // Held at the end of a delay, then met at the step start no transition made: the same
    // yielded form.
    const MitlPtr held = alterator.atPoint(next, *s, 0.0, MitlStep::delayEnd);
    ASSERT_TRUE(dynamic_cast<MitlNext*>(held.get()) != nullptr && dynamic_cast<MitlNext&>(*held).held);
    EXPECT_EQ(alterator.atPoint(next, *s, 0.0, MitlStep::delayEnd).get(), held.get());
    EXPECT_EQ(alterator.atPoint(held, *s, 0.0, MitlStep::start).get(), yielded.get());
    // Decided formulas are the shared constants: deciding allocates no node.
    MitlPtr until = f.compile("(p U[0,3] q)");
    EXPECT_EQ(alterator.alter(until, *s, 1).get(), mitlTrue().get());
    auto t = f.state(0, 0);
    EXPECT_EQ(alterator.alter(until, *t, 1).get(), mitlFalse().get());
    EXPECT_EQ(alterator.alter(mitlTrue(), *t, 1).get(), mitlTrue().get());
}

TEST(MitlProgression, next_reads_its_operand_where_the_next_step_starts)
{
    // A run as a sequence of points at moment 0, each with p and q; the operand of X is read at
    // the first point that starts the next step. By hand: after a transition the state before
    // the next delay belongs to the same step; X met at the end of a delay reads the state after
    // the transition taken there, and the state before the next delay when none is.
    struct Point
    {
        MitlStep step;
        int p, q;
    };
    struct Case
    {
        const char* name;
        const char* formula;
        std::vector<Point> points;
        const char* expected;  ///< the formula after the last point
    };
    using S = MitlStep;
    const Case cases[] = {
        {"read after the transition", "(X p)", {{S::start, 0, 0}, {S::delayEnd, 0, 0}, {S::afterTransition, 1, 0}},
         "(true)"},
        {"not at the end of the delay", "(X p)", {{S::start, 0, 0}, {S::delayEnd, 1, 0}}, "(Xp)"},
        {"read after a cut delay", "(X p)", {{S::start, 0, 0}, {S::delayEnd, 1, 0}, {S::start, 1, 0}}, "(true)"},
        {"the state before the next delay is the same step", "(X p)",
         {{S::afterTransition, 0, 0}, {S::same, 1, 0}}, "(Xp)"},
        {"two steps: after two transitions", "(X (X p))",
         {{S::start, 0, 0}, {S::afterTransition, 0, 0}, {S::same, 1, 0}, {S::afterTransition, 1, 0}}, "(true)"},
        {"two steps: not at the first one's delay", "(X (X p))",
         {{S::start, 1, 0}, {S::afterTransition, 0, 0}, {S::same, 1, 0}}, "(Xp)"},
        {"met at the end of a delay, then a transition", "(X q)", {{S::delayEnd, 0, 0}, {S::afterTransition, 0, 1}},
         "(true)"},
        {"met at the end of a delay, then no transition", "(X q)", {{S::delayEnd, 0, 0}, {S::start, 0, 1}}, "(Xq)"},
        {"met at the end of a delay, then no transition, then a step", "(X q)",
         {{S::delayEnd, 0, 0}, {S::start, 0, 0}, {S::delayEnd, 0, 0}, {S::start, 0, 1}}, "(true)"},
    };
    Formulas f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Alterator alterator;
        MitlPtr formula = f.compile(c.formula);
        ASSERT_TRUE(formula);
        for (const Point& point : c.points) {
            auto s = f.state(point.p, point.q);
            formula = alterator.atPoint(formula, *s, 0.0, point.step);
        }
        EXPECT_EQ(formula->toString(), c.expected);
    }
}

TEST(MitlProgression, an_x_whose_run_ends_before_its_next_step_is_false_whatever_its_operand)
{
    // X met at a point (yielded) or at the end of a delay (held), then the run ends (an instance
    // exits) before the next step starts: nothing reads the operand, so X O is false, whatever O
    // is (and so X O and X !O never both hold). By hand, the last column: O read at the next
    // step (p = 1, q = 0 there), where the run then ends (an until still waiting is false, a
    // release true, an X without a next step false).
    struct Case
    {
        const char* operand;
        bool atNextStep;
    };
    const Case cases[] = {
        {"(true)", true},
        {"(false)", false},
        {"p", true},
        {"q", false},
        {"(<>[0,0] p)", true},
        {"([][0,0] p)", true},
        {"([][0,0] q)", false},
        {"([][0,3] (false))", false},
        {"(p U[0,3] q)", false},
        {"(q R[0,3] p)", true},
        {"(X (true))", false},
        {"(p && ([][0,2] p))", true},
        {"(q || ([][0,2] p))", true},
    };
    Formulas f;
    for (const Case& c : cases) {
        for (MitlStep met : {MitlStep::start, MitlStep::afterTransition, MitlStep::same, MitlStep::within,
                             MitlStep::delayEnd}) {
            SCOPED_TRACE(std::string(c.operand) + " met at step kind " + std::to_string(static_cast<int>(met)));
            Alterator alterator;
            MitlPtr formula = f.compile(std::string("(X ") + c.operand + ")");
            ASSERT_TRUE(formula);
            auto s = f.state(0, 1);
            MitlPtr pending = alterator.atPoint(formula, *s, 0.0, met);
            ASSERT_NE(dynamic_cast<MitlNext*>(pending.get()), nullptr) << pending->toString();
            EXPECT_EQ(mitlAtRunEnd(*pending).get(), mitlFalse().get()) << pending->toString();
            EXPECT_EQ(mitlAtRunEnd(*mitlOr(pending, mitlFalse())).get(), mitlFalse().get());
            // Where the next step does come, the operand is read there.
            auto next = f.state(1, 0);
            const MitlStep starts = met == MitlStep::delayEnd ? MitlStep::afterTransition : MitlStep::start;
            MitlPtr read = alterator.atPoint(pending, *next, 0.0, starts);
            EXPECT_EQ(mitlAtRunEnd(*read)->isTrue(), c.atNextStep) << read->toString();
        }
    }
    // What an instance still waits for at its exit, outside next operators: an eventually not
    // met is false, an always not broken true.
    Alterator alterator;
    auto s = f.state(0, 0);
    EXPECT_TRUE(mitlAtRunEnd(*alterator.atPoint(f.compile("(<>[0,3] p)"), *s, 0.0, MitlStep::start))->isFalse());
    EXPECT_TRUE(mitlAtRunEnd(*alterator.atPoint(f.compile("([][0,3] (true))"), *s, 0.0, MitlStep::start))->isTrue());
}

TEST(MitlProgression, clock_atoms_read_the_state_of_the_point)
{
    Formulas f;
    Alterator alterator;
    MitlPtr formula = f.compile("(<>[0,5] x >= 3)");
    auto early = f.state(0, 0, 1.0);
    EXPECT_EQ(alterator.alter(formula, *early, 1)->toString(), "(1U[0;4]x >= 3)");
    auto late = f.state(0, 0, 3.5);
    EXPECT_EQ(alterator.alter(formula, *late, 1).get(), mitlTrue().get());
}

} // namespace
