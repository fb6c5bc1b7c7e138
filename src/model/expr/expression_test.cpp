#include "model/expr/expression.h"

#include "base/errors.h"
#include "model/errors.h"
#include "model/expr/expression_visitor.h"
#include "model/expr/program_expression.h"
#include "model/expr/test_allocation_counter.h"
#include "model/expr/test_contexts.h"
#include "model/expr/variable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using model_testing::makeDiscrete;

// Shared ownership is required here because several tests negate the result, and negation wraps a
// shared reference to the object.
std::shared_ptr<Expression> intConstant(int32_t v) { return std::make_shared<Constant>(v); }

/** A trivial expression that logs its evaluation and answers a fixed value. */
class Probe : public TrivialExpression
{
public:
    // The log is borrowed, not owned, so the vector must outlive the probe. Several probes share
    // one log to record their relative order.
    Probe(std::string tag, int32_t value, std::vector<std::string>* log): tag(std::move(tag)), value(value), log(log) {}
    void accept(ExpressionVisitor&) override { log->push_back("visit " + tag); }
    int32_t evaluate(EvaluationContext&) override
    {
        log->push_back(tag);
        return value;
    }
    std::ostream& print(std::ostream& out) const override { return out << tag; }

private:
    std::string tag;
    int32_t value;
    std::vector<std::string>* log;
};

/** A non-trivial expression (stands for a clock formula). */
class ClockLike : public Expression
{
public:
    // The operators look at this flag when they are constructed, so clearing it is enough to have
    // the object refused as an operand.
    ClockLike() { trivial = false; }
    void accept(ExpressionVisitor&) override {}
    std::shared_ptr<Expression> negate() override { return shared_from_this(); }
    int32_t evaluate(EvaluationContext&) override { return 1; }
    std::ostream& print(std::ostream& out) const override { return out << "clock"; }
};

/** A body that fails like compiled code on a division by zero. */
class Failing : public TrivialExpression
{
public:
    void accept(ExpressionVisitor&) override {}
    // The error comes from evaluation, not construction, and the class stays trivial, so a Product
    // or a foreach accepts it as a part.
    int32_t evaluate(EvaluationContext&) override { throw CannotEvaluateExpression("Division by zero"); }
    std::ostream& print(std::ostream& out) const override { return out << "fail"; }
};

/** Records the operations a visitor receives, in order. */
class RecordingVisitor : public ExpressionVisitor
{
public:
    // The per-kind variable operations forward here by default, so this one override records
    // variables of whatever kind.
    void visitVariable(Variable& v) override { log.push_back("var " + v.getName()); }
    void visitProduct(Product&) override { log.push_back("product"); }
    void visitCommaExpression(CommaExpression&) override { log.push_back("comma"); }
    void visitConstant(Constant& c) override { log.push_back("const " + std::to_string(c.getValue())); }
    void visitNotExpression(NotExpression&) override { log.push_back("not"); }
    void visitProgramExpression(ProgramExpression&) override { log.push_back("program"); }
    std::vector<std::string> log;
};

// ---------------------------------------------------------------- conversions

TEST(TruncateToInt32, TruncatesTowardZeroAndNeverOverflows)
{
    // Truncation happens before the range matters: 2147483647.9 still gives 2147483647, while
    // 2147483648.0 is out of range and gives the smallest int32. That value is written as
    // -2147483647 - 1 because the literal 2147483648 does not fit an int.
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double in;
        int32_t out;
    } cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {0.0, 0},
        {-0.5, 0},
        {2147483647.9, 2147483647},
        {-2147483648.0, -2147483647 - 1},
        {-2147483648.9, -2147483647 - 1},
        {2147483648.0, -2147483647 - 1},
        {3e9, -2147483647 - 1},
        {-3e9, -2147483647 - 1},
        {inf, -2147483647 - 1},
        {-inf, -2147483647 - 1},
        {std::numeric_limits<double>::quiet_NaN(), -2147483647 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(truncateToInt32(c.in), c.out);
    }
}

// ---------------------------------------------------------------- constants and negation

TEST(Expression, BaseDefaults)
{
    auto c = intConstant(4);
    EXPECT_TRUE(c->trivial);
    EXPECT_TRUE(c->convex);
    EXPECT_FALSE(c->clockDependent);
    EXPECT_TRUE(c->position.isUnknown());
    EXPECT_TRUE(c->isConstant());
    EXPECT_TRUE(c->hasStaticClockBounds());
    EXPECT_FALSE(c->isForeach());
    EXPECT_FALSE(c->isClockDependent());
    // The flag is a public field that isClockDependent reads on each call, so setting it after
    // construction changes the answer.
    c->clockDependent = true;
    EXPECT_TRUE(c->isClockDependent());

    auto d = std::make_shared<DoubleConstant>(1.5);
    EXPECT_TRUE(d->isConstant());
    EXPECT_TRUE(d->hasStaticClockBounds());
    auto n = std::make_shared<NotExpression>(intConstant(1));
    // Constancy is not derived from the operand: the negation of a constant still gives the base
    // default, false.
    EXPECT_FALSE(n->isConstant());
    EXPECT_FALSE(n->hasStaticClockBounds());

    // Both elements are cast to the base pointer because a braced list in a range-for needs a
    // single element type.
    for (Expression* e : {static_cast<Expression*>(c.get()), static_cast<Expression*>(n.get())}) {
        try {
            e->setVal(1);
            ADD_FAILURE() << "setVal did not throw";
        } catch (const Bug& bug) {
            EXPECT_STREQ(bug.what(), "Should not be called on normal expressions");
        }
        EXPECT_THROW(e->getIterator(), Bug);
        EXPECT_THROW(e->getIteratorId(), Bug);
    }
}

TEST(Expression, NegatedConstantIsANotExpression)
{
    EvaluationContext& ctx = defaultEvaluationContext();
    const struct
    {
        int32_t value;
        int32_t negated;
    } cases[] = {{0, 1}, {1, 0}, {-1, 0}, {7, 0}, {std::numeric_limits<int32_t>::min(), 0}};
    // Each non-zero value counts as true, so -1 and the smallest int32 negate to 0 just as 1 does;
    // only 0 gives 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto e = intConstant(c.value);
        auto n = e->negate();
        // A fatal assertion ends the test here if negation produced another kind of node, before
        // its result is evaluated.
        ASSERT_NE(dynamic_cast<NotExpression*>(n.get()), nullptr);
        EXPECT_EQ(n->evaluate(ctx), c.negated);
        EXPECT_TRUE(n->position.isUnknown());
    }
}

TEST(Expression, NegatingTwiceGivesTheSameObject)
{
    auto e = intConstant(3);
    auto n = e->negate();
    // Comparing addresses shows that the second negation returns the original operand instead of
    // stacking another wrapper on top.
    EXPECT_EQ(n->negate().get(), e.get());
}

TEST(Expression, NegatingAnUnsharedExpressionFailsWithBadWeakPointer)
{
    // An object on the stack has no owning shared_ptr, so its attempt to share itself throws
    // instead of producing a dangling reference.
    Constant onStack(3);
    EXPECT_THROW(onStack.negate(), std::bad_weak_ptr);
}

TEST(Expression, DoubleConstantLeavesItsValueInTheRegister)
{
    EvaluationContext ctx;
    // The register starts as NaN, so a value left by an evaluation can be told from one never
    // written. It needs isnan because NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(ctx.doubleResult));
    DoubleConstant d(2.5);
    EXPECT_EQ(d.evaluate(ctx), 0);
    EXPECT_EQ(ctx.doubleResult, 2.5);
}

// ---------------------------------------------------------------- operators

TEST(Expression, OperatorsRefuseNonTrivialOperands)
{
    auto clock = std::make_shared<ClockLike>();
    auto one = intConstant(1);
    const struct
    {
        const char* name;
        // The lambdas capture by reference and so hold no extra shared reference to the clock
        // operand. Capturing by value would raise the use count checked at the end of the test.
        std::function<void()> make;
        const char* message;
    } cases[] = {
        {"not clock", [&] { NotExpression e(clock); }, "NotExpression used with non-trivial expression."},
        {"not null", [&] { NotExpression e(nullptr); }, "NotExpression used with non-trivial expression."},
        {"comma clock first", [&] { CommaExpression e(clock, one); }, "CommaExpression used with non-trivial expressions."},
        {"comma clock second", [&] { CommaExpression e(one, clock); }, "CommaExpression used with non-trivial expressions."},
        {"product clock lhs", [&] { Product e(clock, one); }, "Product used with non-trivial expressions."},
        {"product clock rhs", [&] { Product e(one, clock); }, "Product used with non-trivial expressions."},
        {"product null", [&] { Product e(one, nullptr); }, "Product used with non-trivial expressions."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.make();
            ADD_FAILURE() << "no exception";
        } catch (const Bug& bug) {
            EXPECT_STREQ(bug.what(), c.message);
        }
    }
    // The refused operand is released again: only the test holds it.
    EXPECT_EQ(clock.use_count(), 1);
}

TEST(Expression, ProductWrapsAroundLikeInt32)
{
    EvaluationContext& ctx = defaultEvaluationContext();
    const int32_t min = std::numeric_limits<int32_t>::min();
    const int32_t max = std::numeric_limits<int32_t>::max();
    const struct
    {
        // The product is reduced modulo 2^32 and read as signed. For example, 65536 * 65536 is
        // 2^32 and gives 0, the maximum times 2 is 4294967294 and gives -2, and the minimum times
        // -1 is 2^31, which wraps back to the minimum.
        int32_t a, b, product;
    } cases[] = {
        {2, 3, 6},
        {-7, 3, -21},
        {65536, 65536, 0},
        {46341, 46341, -2147479015},  // 2147488281 - 2^32
        {min, -1, min},
        {max, 2, -2},
        {max, max, 1},
        {min, min, 0},
        {-1, -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " * " + std::to_string(c.b));
        Product p(intConstant(c.a), intConstant(c.b));
        EXPECT_EQ(p.evaluate(ctx), c.product);
    }
}

TEST(Expression, OperandsAreEvaluatedInOrder)
{
    EvaluationContext& ctx = defaultEvaluationContext();
    std::vector<std::string> log;
    // The two probes answer different values, so the comma's result of 5 can only have come from
    // its second operand.
    auto zero = std::make_shared<Probe>("a", 0, &log);
    auto five = std::make_shared<Probe>("b", 5, &log);

    CommaExpression comma(zero, five);
    EXPECT_EQ(comma.evaluate(ctx), 5);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));

    // Both operators write to the same log, so it is emptied first. The probes are then swapped,
    // which shows that the order follows operand position: b, now on the left, runs first.
    log.clear();
    Product product(five, zero);
    EXPECT_EQ(product.evaluate(ctx), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
}

TEST(Expression, ErrorsOfOperandsPassThrough)
{
    EvaluationContext& ctx = defaultEvaluationContext();
    // Construction succeeds because the failing operand is trivial; the exception appears only on
    // evaluation and leaves the Product unchanged in type.
    Product p(std::make_shared<Failing>(), intConstant(2));
    EXPECT_THROW(p.evaluate(ctx), CannotEvaluateExpression);
}

TEST(Expression, PrintFormats)
{
    auto c = [](int32_t v) { return intConstant(v); };
    const struct
    {
        std::shared_ptr<Expression> e;
        const char* text;
    } cases[] = {
        {c(-12), "-12"},
        {std::make_shared<DoubleConstant>(2.5), "2.5"},
        {std::make_shared<DoubleConstant>(1.0 / 3.0), "0.333333"},
        {std::make_shared<DoubleConstant>(1e21), "1e+21"},
        {std::make_shared<NotExpression>(c(5)), "!5"},
        {std::make_shared<CommaExpression>(c(1), c(2)), "1, 2"},
        {std::make_shared<Product>(c(2), c(3)), "(2) * (3)"},
        {std::make_shared<Product>(std::make_shared<Product>(c(-1), c(4)), c(3)), "((-1) * (4)) * (3)"},
        {std::make_shared<NotExpression>(std::make_shared<CommaExpression>(c(1), c(0))), "!1, 0"},
    };
    // Product puts parentheses around each factor, so nesting shows in the text, whereas
    // NotExpression only prefixes an exclamation mark. Doubles appear with the stream's default
    // six significant digits, hence 0.333333.
    for (const auto& k : cases) {
        EXPECT_EQ(k.e->toString(), k.text);
    }
    // print uses the stream's current formatting.
    std::ostringstream out;
    // Precision counts significant digits here, so 3.14159 becomes 3.1 and not 3.14.
    out.precision(2);
    DoubleConstant(3.14159).print(out);
    EXPECT_EQ(out.str(), "3.1");
}

TEST(Expression, AcceptVisitsOperandsBeforeTheNode)
{
    auto x = std::make_shared<StateVariable>(0, 0, 9, "x", 0);
    auto tree = std::make_shared<NotExpression>(std::make_shared<Product>(
        std::make_shared<CommaExpression>(intConstant(1), x), intConstant(2)));
    RecordingVisitor visitor;
    tree->accept(visitor);
    // The order is depth first, left to right: the comma's operands 1 and x, the comma, the right
    // factor 2, the product, and last the negation at the root.
    EXPECT_EQ(visitor.log, (std::vector<std::string>{"const 1", "var x", "comma", "const 2", "product", "not"}));

    // The visitor interface has no operation for double constants, so accepting a visitor leaves
    // no trace.
    RecordingVisitor silent;
    DoubleConstant(1.0).accept(silent);
    EXPECT_TRUE(silent.log.empty());
}

TEST(Expression, ProgramExpressionVisitsOnlyItself)
{
    class Program : public ProgramExpression
    {
    public:
        int32_t evaluate(EvaluationContext&) override { return 3; }
        std::ostream& print(std::ostream& out) const override { return out << "code"; }
    };
    auto p = std::make_shared<Program>();
    // The check for 5 below, which is neither argument, shows that insert adds a range of indices
    // and not two single ones.
    p->reads.insert(4, 7);
    RecordingVisitor visitor;
    p->accept(visitor);
    EXPECT_EQ(visitor.log, (std::vector<std::string>{"program"}));
    EXPECT_TRUE(p->getReads().contains(5));
    auto n = p->negate();
    ASSERT_NE(dynamic_cast<NotExpression*>(n.get()), nullptr);
    // The program answers 3, which is true, so its negation evaluates to 0.
    EXPECT_EQ(n->evaluate(defaultEvaluationContext()), 0);
    EXPECT_THROW(p->setVal(0), Bug);
}

// ---------------------------------------------------------------- increment

TEST(Expression, IncrementVariableReportsNothing)
{
    DiscreteState state = makeDiscrete({2});
    EvaluationContext ctx(&state, nullptr);
    auto x = std::make_shared<StateVariable>(0, 0, 3, "x", 0);
    // The index supplies the leading 4 in the printed text. It is separate from the last
    // constructor argument, which selects the entry of intValues.
    x->setIndex(4);
    IncrementVariable inc(x);
    // The first call raises 2 to 3, the upper bound given above. The answer is 0 for both the
    // accepted and the refused write, so a caller must read the state to tell them apart.
    EXPECT_EQ(inc.evaluate(ctx), 0);
    EXPECT_EQ(state.intValues[0], 3);
    EXPECT_EQ(inc.evaluate(ctx), 0);  // at its maximum: refused, not reported
    EXPECT_EQ(state.intValues[0], 3);
    EXPECT_EQ(inc.toString(), "4:var:0:3:0:0:x");

    RecordingVisitor visitor;
    inc.accept(visitor);
    // The node has no visitor operation of its own; a visitor sees just the variable and cannot
    // tell an increment from a read.
    EXPECT_EQ(visitor.log, (std::vector<std::string>{"var x"}));
}

// ---------------------------------------------------------------- foreach

class ForeachTest : public ::testing::Test
{
protected:
    ForeachTest():
        state(makeDiscrete({-1, 0})),
        ctx(&state, nullptr),
        iterator(std::make_shared<StateVariable>(-1, -1, 2147483647, "#it", 0))
    {}

    // The state is declared before the context because members are initialised in declaration
    // order and the context is given the state's address.
    DiscreteState state;
    EvaluationContext ctx;
    // Foreach expressions take a raw pointer to the iterator, so the fixture keeps the owning
    // reference for the whole test.
    std::shared_ptr<StateVariable> iterator;
};

TEST_F(ForeachTest, OneEvaluationPerSetVal)
{
    auto body = intConstant(7);
    auto e = std::make_shared<ForeachExpr>("x[i] + 1", iterator.get(), 5, body);
    EXPECT_FALSE(e->trivial);
    EXPECT_FALSE(e->convex);
    EXPECT_FALSE(e->isClockDependent());
    EXPECT_TRUE(e->isForeach());
    EXPECT_EQ(e->getIterator(), iterator.get());
    EXPECT_EQ(e->getIteratorId(), 5);
    EXPECT_EQ(e->toString(), "x[i] + 1");
    EXPECT_EQ(e->negate().get(), e.get());

    e->setVal(3);
    // A recognisable old value is placed in the register, so the 7.0 below proves that evaluation
    // overwrote it with the body's integer answer.
    ctx.doubleResult = 99.0;
    EXPECT_EQ(e->evaluate(ctx), 1);
    EXPECT_EQ(ctx.doubleResult, 7.0);
    EXPECT_EQ(state.intValues[0], 3);
    try {
        // A successful evaluation uses up the bound value, so another call without setVal must
        // throw.
        e->evaluate(ctx);
        ADD_FAILURE() << "second evaluation did not throw";
    } catch (const Bug& bug) {
        EXPECT_STREQ(bug.what(), "Evaluate called before setVal");
    }
}

TEST_F(ForeachTest, DoubleBodyKeepsItsValue)
{
    auto e = std::make_shared<ForeachExpr>("d", iterator.get(), 0, std::make_shared<DoubleConstant>(2.5));
    e->setVal(0);
    EXPECT_EQ(e->evaluate(ctx), 1);
    // The body answers 0 as its integer result, so 2.5 shows that the foreach keeps the double the
    // body stored and does not replace it with that 0.
    EXPECT_EQ(ctx.doubleResult, 2.5);
}

TEST_F(ForeachTest, FailingBodyKeepsTheBoundValue)
{
    auto e = std::make_shared<ForeachExpr>("f", iterator.get(), 0, std::make_shared<Failing>());
    e->setVal(2);
    EXPECT_THROW(e->evaluate(ctx), CannotEvaluateExpression);
    // The binding is released only once the body has succeeded; after an exception the process
    // index 2 is still bound.
    EXPECT_EQ(e->getVal(), 2);
    RecordingVisitor visitor;
    e->accept(visitor);
    EXPECT_TRUE(visitor.log.empty());
}

TEST_F(ForeachTest, EvaluationAllocatesNothing)
{
    // The tree is built before the counter starts, so only setVal and evaluate are measured. The
    // last round binds 99, and 99 * 3 gives the 297 checked below.
    auto e = std::make_shared<ForeachExpr>("x", iterator.get(), 0, std::make_shared<Product>(iterator, intConstant(3)));
    model_testing::CountAllocations counter;
    for (int32_t i = 0; i < 100; ++i) {
        e->setVal(i);
        e->evaluate(ctx);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(ctx.doubleResult, 297.0);
}

// ---------------------------------------------------------------- dynamic sums

TEST(DynamicSumExpression, FlagsNegationAndText)
{
    auto it = std::make_shared<StateVariable>(-1, -1, 2147483647, "#i", 3);
    it->setIndex(9);
    // The sum holds only a raw pointer to the iterator, so the shared pointer above must outlive
    // it.
    auto e = std::make_shared<DynamicSumExpression>(intConstant(1), it.get());
    EXPECT_FALSE(e->trivial);
    EXPECT_FALSE(e->convex);
    EXPECT_TRUE(e->isClockDependent());
    EXPECT_FALSE(e->isConstant());
    EXPECT_FALSE(e->isForeach());
    EXPECT_EQ(e->toString(), "dyn-sum(9:var:-1:2147483647:-1:3:#i) {1}");
    try {
        e->negate();
        ADD_FAILURE() << "negation did not throw";
    } catch (const Bug& bug) {
        EXPECT_STREQ(bug.what(), "Cannot negate a dynamic sum expression");
    }
    // Sums are defined over concrete runs only.
    EXPECT_THROW(e->evaluate(defaultEvaluationContext()), CannotEvaluateExpression);
}

// ---------------------------------------------------------------- hot path

TEST(Expression, EvaluationThroughAContextAllocatesNothing)
{
    DiscreteState state = makeDiscrete({5, 6});
    EvaluationContext ctx(&state, nullptr);
    auto x = std::make_shared<StateVariable>(0, -100, 100, "x", 0);
    auto y = std::make_shared<StateVariable>(0, -100, 100, "y", 1);
    // Each round increments x, discards that answer of 0, then multiplies the new x by the
    // negation of y. With y at 6 the product stays 0, and x goes from 5 to 55 in 50 rounds, below
    // its bound of 100, so no write is refused.
    auto e = std::make_shared<CommaExpression>(std::make_shared<IncrementVariable>(x),
                                               std::make_shared<Product>(x, y->negate()));
    model_testing::CountAllocations counter;
    int32_t sum = 0;
    for (int k = 0; k < 50; ++k) {
        sum += e->evaluate(ctx);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(sum, 0);  // !6 is 0
    EXPECT_EQ(state.intValues[0], 55);
}
}  // namespace
