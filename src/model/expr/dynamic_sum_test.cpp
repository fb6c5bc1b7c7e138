// Dynamic sums over a hand-built System with dynamic process slots.

#include "model/expr/expression.h"

#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using test_systems::SystemBuilder;

// The result serves only as a non-null token: the sum compares the concrete state with null and
// does not look inside it.
ConcreteState* fakeConcrete(void* p) { return reinterpret_cast<ConcreteState*>(p); }

/** A concrete context that observes the terms of a sum. */
class SumObservingContext : public ConcreteEvalContext, public DynamicTermObserver
{
public:
    // Both bases are needed. The sum receives an EvaluationContext and finds the observer by a
    // dynamic_cast across to the second base.
    SumObservingContext(ConcreteState* concrete, DiscreteState* discrete):
        ConcreteEvalContext(concrete, discrete, nullptr)
    {}
    void resetInterval() override { log.push_back("reset"); }
    // Logging doubleResult proves the order of calls: the text holds the term's value only if the
    // term was evaluated before this call.
    void recordChange() override { log.push_back("record " + std::to_string(doubleResult)); }
    std::vector<std::string> log;
};

/** The term 10 * i + 0.5 (or a fixed double), i read from the iterator. */
class Term : public TrivialExpression
{
public:
    // A fixed value of 0.0 means that none was given, so the term then depends on the iterator.
    Term(Variable* iterator, double fixed = 0.0): iterator(iterator), fixed(fixed) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(EvaluationContext& context) override
    {
        context.doubleResult = fixed != 0.0 ? fixed : 10.0 * iterator->getValue(context) + 0.5;
        return 99;  // ignored by the sum
    }
    std::ostream& print(std::ostream& out) const override { return out << "term"; }

private:
    Variable* iterator;
    double fixed;
};

class DynamicSumTest : public ::testing::Test
{
protected:
    DynamicSumTest()
    {
        // P is the static process in slot 0; the three dynamic ones follow in slots 1 to 3. The
        // iterator takes these slot numbers, not numbers counted from the first dynamic process.
        builder.addProcess("P", {{"a"}});
        for (const char* name : {"D1", "D2", "D3"}) {
            builder.addProcess(name, {{"x"}}, true);
        }
        // The limits admit -1 as well as every slot number the sum may assign.
        iterator = builder.system->addIntVariable("#it", -1, std::numeric_limits<int32_t>::max(), -1, true);
        builder.finish();
        state = std::make_unique<DiscreteState>(builder.system.get());
        // No slot has number -1, so a test can tell whether the iterator was ever written.
        state->intValues.assign(state->intValues.size(), -1);
        // A non-null location is what marks a slot as active, so every test starts with all four
        // active and switches off what it needs.
        for (size_t p = 0; p < 4; ++p) {
            state->locations[p] = builder.system->processAt(p)->locations.front();
        }
    }

    SystemBuilder builder;
    std::shared_ptr<Variable> iterator;
    std::unique_ptr<DiscreteState> state;
};

TEST_F(DynamicSumTest, SumsTheActiveDynamicProcesses)
{
    state->locations[2] = nullptr;  // D2 inactive
    DynamicSumExpression sum(std::make_shared<Term>(iterator.get()), iterator.get());
    SumObservingContext ctx(fakeConcrete(state.get()), state.get());
    ASSERT_LT(iterator->getStateIndex(), state->intValues.size());
    EXPECT_EQ(sum.evaluate(ctx), 41);  // (10 + 0.5) + (30 + 0.5)
    EXPECT_EQ(ctx.doubleResult, 41.0);
    EXPECT_EQ(iterator->getValue(ctx), 3);  // the last process summed
    // Each active term leaves one reset and one record. Slot 2 leaves neither, so skipped
    // processes must not reach the observer.
    EXPECT_EQ(ctx.log, (std::vector<std::string>{"reset", "record 10.500000", "reset", "record 30.500000"}));
}

TEST_F(DynamicSumTest, NoActiveSlotSumsToZero)
{
    // Slot 0 stays active on purpose: a static process must not be counted.
    for (size_t p = 1; p < 4; ++p) {
        state->locations[p] = nullptr;
    }
    DynamicSumExpression sum(std::make_shared<Term>(iterator.get()), iterator.get());
    SumObservingContext ctx(fakeConcrete(state.get()), state.get());
    EXPECT_EQ(sum.evaluate(ctx), 0);
    EXPECT_EQ(ctx.doubleResult, 0.0);
    EXPECT_TRUE(ctx.log.empty());
}

TEST_F(DynamicSumTest, SlotsBeyondTheStateAreInactive)
{
    // Only indexes 0 and 1 remain, so D1 in slot 1 is the single term: 10 * 1 + 0.5 = 10.5,
    // truncated to 10.
    state->locations.resize(2);  // made before D2 and D3 existed
    DynamicSumExpression sum(std::make_shared<Term>(iterator.get()), iterator.get());
    SumObservingContext ctx(fakeConcrete(state.get()), state.get());
    EXPECT_EQ(sum.evaluate(ctx), 10);
    EXPECT_EQ(ctx.doubleResult, 10.5);
}

TEST_F(DynamicSumTest, SumOutsideTheInt32RangeAnswersTheSmallestInt32)
{
    // Three terms of 1e9 add up to 3e9, above the int32 maximum of 2147483647. The double result
    // still holds the exact sum.
    DynamicSumExpression sum(std::make_shared<Term>(iterator.get(), 1e9), iterator.get());
    SumObservingContext ctx(fakeConcrete(state.get()), state.get());
    EXPECT_EQ(sum.evaluate(ctx), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(ctx.doubleResult, 3e9);
}

TEST_F(DynamicSumTest, OtherContextsAreRefused)
{
    DynamicSumExpression sum(std::make_shared<Term>(iterator.get()), iterator.get());
    sum.position = QOVA::position_t(4, 8);
    ConcreteEvalContext notObserving(fakeConcrete(state.get()), state.get(), nullptr);
    SumObservingContext noConcrete(nullptr, state.get());
    EvaluationContext plain(state.get(), nullptr);
    // Each context fails for its own reason: the first is no observer, the second has no concrete
    // state, and the last two are no observers either. All must be refused with the position of
    // the sum.
    for (EvaluationContext* ctx : {static_cast<EvaluationContext*>(&notObserving),
                                   static_cast<EvaluationContext*>(&noConcrete), &plain,
                                   &defaultEvaluationContext()}) {
        try {
            sum.evaluate(*ctx);
            ADD_FAILURE() << "no exception";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_EQ(e.getPosition(), QOVA::position_t(4, 8));
        }
    }
    // The context is checked before the loop over the slots, which is why the iterator still has
    // its starting value.
    EXPECT_EQ(state->intValues.at(iterator->getStateIndex()), -1);  // nothing was written
}
}  // namespace
