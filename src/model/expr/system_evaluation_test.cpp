// Variables registered by a hand-built System, evaluated through contexts over
// the System's own discrete states: every registered variable reads and writes
// its own slot, guards see the state, location tests follow the locations.

#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/state/evaluation_context.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using test_systems::TwoProcessSystem;

/** The location variable of a location, found in the System's variable table. */
LocationVariable* locationVariableOf(const System& system, const Location* location)
{
    // The table mixes all kinds of variable, so the cast picks out the location variables and the
    // pointer comparison then finds the one wanted. The result is null when the location has no
    // variable, which callers must check.
    for (const auto& v : system.variables) {
        auto* l = dynamic_cast<LocationVariable*>(v.get());
        if (l != nullptr && l->getLocation() == location) {
            return l;
        }
    }
    return nullptr;
}

TEST(SystemEvaluation, RegisteredVariablesUseTheirOwnSlots)
{
    TwoProcessSystem sys;
    DiscreteState state = sys.initialState();
    EvaluationContext ctx(&state, nullptr);
    // The context has no system of its own here; it reports the one its discrete state belongs to.
    EXPECT_EQ(ctx.getSystem(), &sys.system);
    EXPECT_EQ(sys.x->evaluate(ctx), 0);
    EXPECT_EQ(sys.y->evaluate(ctx), 1);

    EXPECT_TRUE(sys.x->setValue(ctx, 3));
    // The value 4 lies above x's maximum, so the write is refused and the 3 stored just before
    // must survive.
    EXPECT_FALSE(sys.x->setValue(ctx, 4));
    EXPECT_TRUE(sys.y->setValue(ctx, -5));
    EXPECT_TRUE(sys.m->setValue(ctx, 7));
    EXPECT_TRUE(sys.d->setDoubleValue(ctx, 2.5));
    // Each write landed where the variable reads, and nowhere else.
    EXPECT_EQ(sys.x->evaluate(ctx), 3);
    EXPECT_EQ(sys.y->evaluate(ctx), -5);
    EXPECT_EQ(sys.m->evaluate(ctx), 7);
    EXPECT_EQ(sys.d->getDoubleValue(ctx), 2.5);
    // A sorted copy is compared, so the test does not depend on which of x and y got the first
    // slot.
    std::vector<int32_t> ints = state.intValues;
    std::sort(ints.begin(), ints.end());
    EXPECT_EQ(ints, (std::vector<int32_t>{-5, 3}));
    // The meta and double variables live in vectors of their own, so their writes must not appear
    // among the ints.
    EXPECT_EQ(state.metaValues, (std::vector<int32_t>{7}));
    EXPECT_EQ(state.doubleValues, (std::vector<double>{2.5}));
}

TEST(SystemEvaluation, GuardsAndLocationTestsFollowTheState)
{
    TwoProcessSystem sys;
    DiscreteState state = sys.initialState();
    EvaluationContext ctx(&state, nullptr);
    EXPECT_FALSE(sys.pSendU->evalGuard(ctx));     // x == 0
    EXPECT_FALSE(sys.qReceiveU->evalGuard(ctx));  // !y with y == 1
    // Writing 2 to x and 0 to y turns both guards true through the same context, so nothing from
    // the first evaluation may be kept.
    sys.x->setValue(ctx, 2);
    sys.y->setValue(ctx, 0);
    EXPECT_TRUE(sys.pSendU->evalGuard(ctx));
    EXPECT_TRUE(sys.qReceiveU->evalGuard(ctx));

    // Process 0 starts in its first location, so inA must read 1 before the move and inB must read
    // 0.
    LocationVariable* inA = locationVariableOf(sys.system, sys.p->locations[0]);
    LocationVariable* inB = locationVariableOf(sys.system, sys.p->locations[1]);
    ASSERT_NE(inA, nullptr);
    ASSERT_NE(inB, nullptr);
    EXPECT_EQ(inA->evaluate(ctx), 1);
    EXPECT_EQ(inB->evaluate(ctx), 0);
    // Only the state is changed; the two variables must swap their answers without being touched.
    state.setLocation(0, sys.p->locations[1]);
    EXPECT_EQ(inA->evaluate(ctx), 0);
    EXPECT_EQ(inB->evaluate(ctx), 1);
    // The second location is urgent, which fills the field between "location:" and the name.
    EXPECT_EQ(inB->toString(), std::to_string(inB->getIndex()) + ":location:urgent:" + inB->getName());
}

TEST(SystemEvaluation, BufferedUpdatesOverASystemState)
{
    TwoProcessSystem sys;
    DiscreteState state = sys.initialState();
    EvaluationContext inner(&state, nullptr);
    // The context works on this raw storage, one entry for each int of the state, so the vector
    // has to outlive it.
    std::vector<int32_t> buffer(state.intValues.size());
    ModestContext ctx(inner, buffer.data(), buffer.size());
    // The second increment must read the first one's buffered 1 to arrive at 2; reading the
    // state's 0 again would give 1.
    auto update = std::make_shared<CommaExpression>(std::make_shared<IncrementVariable>(sys.x),
                                                    std::make_shared<IncrementVariable>(sys.x));
    update->evaluate(ctx);
    EXPECT_EQ(sys.x->evaluate(ctx), 2);
    // Until commit the underlying state still holds the old value.
    EXPECT_EQ(sys.x->evaluate(inner), 0);
    ctx.commit();
    EXPECT_EQ(sys.x->evaluate(inner), 2);
}

TEST(SystemEvaluation, DefaultContextRefusesRegisteredVariables)
{
    TwoProcessSystem sys;
    EvaluationContext& ctx = defaultEvaluationContext();
    // The default context has no state behind it, so int, meta and double access and a guard that
    // reads x must all throw instead of returning a default.
    EXPECT_THROW(sys.x->evaluate(ctx), CannotEvaluateExpression);
    EXPECT_THROW(sys.m->setValue(ctx, 1), CannotEvaluateExpression);
    EXPECT_THROW(sys.d->getDoubleValue(ctx), CannotEvaluateExpression);
    EXPECT_THROW(sys.pSendU->evalGuard(ctx), CannotEvaluateExpression);
}
}  // namespace
