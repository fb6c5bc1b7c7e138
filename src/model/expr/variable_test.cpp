/*
 * Checks the kinds of `Variable` against small hand-built contexts: construction, dump lines,
 * range refusals, truncation, notifications, visitor dispatch and behaviour without a state. A
 * test typically builds a state or a set of clocks, hands its address to an `EvaluationContext`,
 * writes through a variable, and then looks at the raw slot, so that a faulty read cannot hide a
 * faulty write. The system-held kinds have no slot; they are checked through `getHeldValue` and
 * through `HookLog`, which records notifications in order. Cases that differ only in their values
 * sit in tables, with `SCOPED_TRACE` naming the failing row.
 */
#include "model/expr/variable.h"

#include "base/errors.h"
#include "model/errors.h"
#include "model/expr/expression_visitor.h"
#include "model/expr/test_allocation_counter.h"
#include "model/expr/test_contexts.h"
#include "model/network/location.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using model_testing::makeDiscrete;
using model_testing::TestClocks;

// Serves two purposes: a double that no int32 can hold, which must be refused, and a value unequal
// to itself, which must count as a change on each write.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/** A context that logs the notification hooks with the held value at the time of the call. */
class HookLog : public EvaluationContext
{
public:
    // The watched variable is not owned and must outlive the context's use. Without one, write
    // entries carry no "(held ...)" part.
    explicit HookLog(const Variable* watched = nullptr): watched(watched) {}
    // The entry joins the new value, passed as an argument, with the one the variable still holds.
    // If the variable stored first, both numbers would be the same, so the text proves the order
    // of notifying and storing.
    void notifyWrite(int32_t index, int32_t value) override
    {
        log.push_back("write " + std::to_string(index) + " " + std::to_string(value) + held());
    }
    void notifyWriteDouble(int32_t index, double value) override
    {
        // A stream prints 1.5 as "1.5", where `std::to_string` would give "1.500000"; the expected
        // log texts rely on the short form.
        std::ostringstream text;
        text << "writeDouble " << index << " " << value << held();
        log.push_back(text.str());
    }
    // Reads change nothing, so these entries leave out the held value.
    void notifyRead(int32_t index) override { log.push_back("read " + std::to_string(index)); }
    void notifyReadDouble(int32_t index) override { log.push_back("readDouble " + std::to_string(index)); }

    // Public so that a test can clear the entries left by its setup before it looks at the write
    // under test.
    std::vector<std::string> log;

private:
    // Reads the object directly through `getHeldValue`. Using `getValue` here would itself notify
    // the context and add a read entry in the middle of logging a write.
    std::string held() const
    {
        std::ostringstream text;
        // A `dynamic_cast` of a null pointer yields null, so an unwatched log falls through both
        // branches and gets an empty text. A watched variable of another kind does the same.
        if (auto* m = dynamic_cast<const SystemMetaVariable*>(watched)) {
            text << " (held " << m->getHeldValue() << ")";
        } else if (auto* f = dynamic_cast<const SystemMetaFPVariable*>(watched)) {
            text << " (held " << f->getHeldValue() << ")";
        }
        return text.str();
    }
    const Variable* watched;
};

// ---------------------------------------------------------------- construction

TEST(Variable, ConstructorsKindsAndRanges)
{
    // `LocationVariable` keeps a bare pointer to this object, so it is declared before the table
    // and outlives the variables in it.
    Location loc(0, 1, 0, "L", QOVA::position_t::unknown(), false, false);
    const struct
    {
        std::shared_ptr<Variable> v;
        int32_t kind;
        bool constant;
        // A constant has all three equal to its value. The double kinds have 0 in all three, since
        // their double is kept apart from the integer range.
        int32_t initial, minimum, maximum;
        const char* name;
    } cases[] = {
        {std::make_shared<ConstantVariable>(-12, false), 0, true, -12, -12, -12, "-12"},
        {std::make_shared<ConstantVariable>(7, true), 0, false, 7, 7, 7, "7"},
        {std::make_shared<ConstantFPVariable>(2.5), 1, true, 0, 0, 0, ""},
        {std::make_shared<ClockVariable>("x", 3, 0.5), 2, true, 0, 0, 1073741823, "x"},
        {std::make_shared<StateVariable>(1, -5, 5, "i", 2), 3, false, 1, -5, 5, "i"},
        {std::make_shared<StateMetaVariable>(2, 0, 9, "m", 0), 3, false, 2, 0, 9, "m"},
        {std::make_shared<StateBitVariable>("b[3]", 3, true, 1), 4, false, 1, 0, 1, "b[3]"},
        {std::make_shared<StateMetaBitVariable>("c[0]", 0, false, 1), 6, false, 0, 0, 1, "c[0]"},
        {std::make_shared<FPVariable>("d", 0, 1.25), 7, false, 0, 0, 0, "d"},
        {std::make_shared<LocationVariable>("P.L", 1, &loc), 8, false, 0, 0, 1, "P.L"},
        {std::make_shared<SystemMetaVariable>(3, 0, 10, "s", false), 9, false, 3, 0, 10, "s"},
        {std::make_shared<SystemMetaFPVariable>("t", true, 4.5), 10, false, 0, 0, 0, "t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v->toString());
        EXPECT_EQ(c.v->getKind(), c.kind);
        EXPECT_EQ(c.v->isConstant(), c.constant);
        EXPECT_EQ(c.v->getInitial(), c.initial);
        EXPECT_EQ(c.v->getMinimum(), c.minimum);
        EXPECT_EQ(c.v->getMaximum(), c.maximum);
        EXPECT_EQ(c.v->getName(), c.name);
        // The index and both flags hold their defaults here because no System has registered these
        // variables.
        EXPECT_EQ(c.v->getIndex(), 0);
        EXPECT_FALSE(c.v->isDynamic());
        EXPECT_FALSE(c.v->isHybrid());
        EXPECT_TRUE(c.v->trivial);
        EXPECT_TRUE(c.v->convex);
        EXPECT_FALSE(c.v->isClockDependent());
        EXPECT_FALSE(c.v->hasStaticClockBounds());
        EXPECT_TRUE(c.v->position.isUnknown());
    }
}

TEST(Variable, DumpLines)
{
    // The last two constructor arguments are the committed and the urgent flag, as the dump lines
    // below show. With neither set, the field between the colons stays empty; with both set,
    // "urgent" is printed alone.
    Location plain(0, 0, 0, "A", QOVA::position_t::unknown(), false, false);
    Location committed(1, 0, 1, "B", QOVA::position_t::unknown(), true, false);
    Location urgent(2, 0, 2, "C", QOVA::position_t::unknown(), false, true);
    Location both(3, 0, 3, "D", QOVA::position_t::unknown(), true, true);
    const struct
    {
        std::shared_ptr<Variable> v;
        int32_t index;
        const char* line;
    } cases[] = {
        {std::make_shared<ConstantVariable>(-12, false), 3, "3:const:-12"},
        {std::make_shared<ConstantFPVariable>(2.5), 0, "0:const:2.5"},
        {std::make_shared<ClockVariable>("x", 2, 0.0), 5, "5:clock:2:x"},
        {std::make_shared<ClockVariable>("h", -1, 0.0), 6, "6:clock:4294967295:h"},
        {std::make_shared<StateVariable>(0, -5, 5, "x", 2), 4, "4:var:-5:5:0:2:x"},
        {std::make_shared<StateMetaVariable>(1, 0, 7, "m", 3), 8, "8:meta:0:7:1:3:m"},
        {std::make_shared<StateBitVariable>("b[1]", 1, true, 6), 9, "9:var:0:1:1:6:b[1]"},
        {std::make_shared<StateMetaBitVariable>("c[2]", 2, false, 7), 10, "10:meta:0:1:0:7:c[2]"},
        {std::make_shared<FPVariable>("d", 1, 1.5), 11, "11:fpvar:1.5:1:d"},
        {std::make_shared<LocationVariable>("P.A", 0, &plain), 12, "12:location::P.A"},
        {std::make_shared<LocationVariable>("P.B", 0, &committed), 13, "13:location:committed:P.B"},
        {std::make_shared<LocationVariable>("P.C", 0, &urgent), 14, "14:location:urgent:P.C"},
        {std::make_shared<LocationVariable>("P.D", 0, &both), 15, "15:location:urgent:P.D"},
        {std::make_shared<SystemMetaVariable>(0, -3, 3, "s", true), 16, "16:sys_meta:-3:3:s"},
        {std::make_shared<SystemMetaFPVariable>("t", false, 0.25), 17, "17:sys_meta_fpvar:0.25:t"},
    };
    // The index is set by hand in place of a registration, since each line starts with it. The
    // clock row with index -1 expects 4294967295, which is 2^32 - 1: the clock index is printed as
    // unsigned.
    for (const auto& c : cases) {
        c.v->setIndex(c.index);
        EXPECT_EQ(c.v->toString(), c.line);
    }
}

// ---------------------------------------------------------------- bounded integers

TEST(Variable, RangeRefusals)
{
    // The first list fills the integer vector and the second the meta vector; a third one, used
    // further down, fills the double vector.
    DiscreteState state = makeDiscrete({0}, {0});
    EvaluationContext ctx(&state, nullptr);
    StateVariable x(0, 0, 3, "x", 0);
    StateMetaVariable m(0, 0, 3, "m", 0);
    // Pairs each variable with the address of its raw slot, so the same steps run on both vectors
    // and the stored number is checked without going through the variable.
    const struct
    {
        Variable* v;
        int32_t* slot;
    } kinds[] = {{&x, &state.intValues[0]}, {&m, &state.metaValues[0]}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.v->toString());
        *k.slot = 2;
        // 4 and -1 lie one step outside the range 0 to 3 on either side. The slot must keep its 2,
        // which shows that a refused value is neither stored nor clamped to the nearest bound.
        EXPECT_FALSE(k.v->setValue(ctx, 4));
        EXPECT_EQ(*k.slot, 2);
        EXPECT_FALSE(k.v->setValue(ctx, -1));
        EXPECT_EQ(*k.slot, 2);
        EXPECT_TRUE(k.v->setValue(ctx, 3));
        EXPECT_EQ(*k.slot, 3);
        EXPECT_EQ(k.v->getValue(ctx), 3);
        EXPECT_EQ(k.v->evaluate(ctx), 3);
        // The sum is checked, not the step: 3 + 1 = 4 is refused, while 3 - 3 = 0 lands on the
        // minimum, which is itself admissible.
        EXPECT_FALSE(k.v->increment(ctx, 1));
        EXPECT_EQ(*k.slot, 3);
        EXPECT_TRUE(k.v->increment(ctx, -3));
        EXPECT_EQ(*k.slot, 0);
        EXPECT_EQ(k.v->getDoubleValue(ctx), 0.0);
    }
}

TEST(Variable, IncrementWrapsAroundBeforeTheRangeCheck)
{
    const int32_t max = std::numeric_limits<int32_t>::max();
    const int32_t min = std::numeric_limits<int32_t>::min();
    DiscreteState state = makeDiscrete({max});
    EvaluationContext ctx(&state, nullptr);
    StateVariable full(0, min, max, "#dist", 0);
    // The greatest int32 plus 1 wraps to the least one. This variable's range spans all of int32,
    // so the wrapped value is accepted and stored.
    EXPECT_TRUE(full.increment(ctx, 1));
    EXPECT_EQ(state.intValues[0], min);
    StateVariable depth(0, 0, max, "#depth", 0);
    state.intValues[0] = max;
    // The sum wraps to the same least int32, but here the minimum is 0, so the range check refuses
    // it and the slot keeps the greatest value.
    EXPECT_FALSE(depth.increment(ctx, 1));
    EXPECT_EQ(state.intValues[0], max);
}

// setDoubleValue on a bounded integer kind answers what the write did: a refused
// value answers false (and is not written).
TEST(Variable, SetDoubleValueReportsRefusals)
{
    DiscreteState state = makeDiscrete({1}, {1});
    HookLog ctx;
    // `HookLog` takes no state in its constructor, so the state is attached through the context's
    // member. The two state-held variables need it; `s` holds its own value.
    ctx.discrete = &state;
    StateVariable x(0, 0, 3, "x", 0);
    StateMetaVariable m(0, 0, 3, "m", 0);
    SystemMetaVariable s(1, 0, 3, "s", false);
    // Truncation comes before the range check. Thus -0.5 becomes 0 and 3.99 becomes 3, both
    // accepted, while 7.5 becomes 7 and is refused. The last four rows have no int32 value at all
    // and must be refused as well.
    const struct
    {
        double value;
        bool accepted;
        int32_t stored;
    } cases[] = {
        {2.9, true, 2},
        {-0.5, true, 0},
        {3.99, true, 3},
        {7.5, false, 1},
        {-1.0, false, 1},
        {4.0, false, 1},
        {1e20, false, 1},
        {-1e20, false, 1},
        {kNaN, false, 1},
        {std::numeric_limits<double>::infinity(), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Each row starts from 1, a value that no accepted row stores. A refused write therefore
        // leaves a 1 that cannot be mistaken for a successful one.
        state.intValues[0] = 1;
        state.metaValues[0] = 1;
        // Putting `s` back to 1 notifies whenever the previous row left another value, so the log
        // is cleared afterwards and holds only what this row causes.
        s.setValue(ctx, 1);
        ctx.log.clear();
        EXPECT_EQ(x.setDoubleValue(ctx, c.value), c.accepted);
        EXPECT_EQ(state.intValues[0], c.stored);
        EXPECT_EQ(m.setDoubleValue(ctx, c.value), c.accepted);
        EXPECT_EQ(state.metaValues[0], c.stored);
        EXPECT_EQ(s.setDoubleValue(ctx, c.value), c.accepted);
        EXPECT_EQ(s.getHeldValue(), c.stored);
        if (!c.accepted) {
            EXPECT_TRUE(ctx.log.empty()) << "a refused write notified";
        }
    }
}

// ---------------------------------------------------------------- bits

TEST(Variable, BitVariablesChangeOneBit)
{
    // Both entries start at 1, that is with bit 0 set, so that damage to a neighbouring bit would
    // show. Bit 3 has the mask 8: setting it gives 1 + 8 = 9, and clearing it gives 1 again.
    DiscreteState state = makeDiscrete({1}, {1});
    EvaluationContext ctx(&state, nullptr);
    StateBitVariable b("b", 3, false, 0);
    StateMetaBitVariable mb("mb", 3, false, 0);
    const struct
    {
        Variable* v;
        int32_t* slot;
    } kinds[] = {{&b, &state.intValues[0]}, {&mb, &state.metaValues[0]}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.v->getName());
        EXPECT_EQ(k.v->getValue(ctx), 0);
        // The written 7 is only tested for being non-zero; its own bits do not reach the entry,
        // and the read answers 1, not 7.
        EXPECT_TRUE(k.v->setValue(ctx, 7));
        EXPECT_EQ(*k.slot, 9);
        EXPECT_EQ(k.v->getValue(ctx), 1);
        EXPECT_TRUE(k.v->setValue(ctx, 0));
        EXPECT_EQ(*k.slot, 1);
        EXPECT_EQ(k.v->getValue(ctx), 0);
        EXPECT_TRUE(k.v->setValue(ctx, -5));  // no range check: any non-zero sets
        EXPECT_EQ(*k.slot, 9);
    }
    // The top bit is a bit like any other.
    StateBitVariable top("top", 31, true, 0);
    // Bit 31 is the sign bit, so its mask is the least int32. The entry masked with it is
    // negative, yet the read must still answer 1.
    EXPECT_EQ(top.getMask(), std::numeric_limits<int32_t>::min());
    state.intValues[0] = 0;
    EXPECT_TRUE(top.setValue(ctx, 1));
    EXPECT_EQ(state.intValues[0], std::numeric_limits<int32_t>::min());
    EXPECT_EQ(top.getValue(ctx), 1);
}

// Each state-held kind gets a different slot, so an answer taken from another field would not
// match. Kinds without a slot must throw, because a made-up index would point at some other
// variable's entry.
TEST(Variable, StateIndexOfStateHeldKinds)
{
    Location loc(0, 0, 0, "L", QOVA::position_t::unknown(), false, false);
    EXPECT_EQ(StateVariable(0, 0, 1, "a", 4).getStateIndex(), 4u);
    EXPECT_EQ(StateMetaVariable(0, 0, 1, "b", 5).getStateIndex(), 5u);
    EXPECT_EQ(StateBitVariable("c", 2, false, 6).getStateIndex(), 6u);
    EXPECT_EQ(StateMetaBitVariable("d", 2, false, 7).getStateIndex(), 7u);
    EXPECT_EQ(FPVariable("e", 8, 0.0).getStateIndex(), 8u);
    EXPECT_THROW(ConstantVariable(1, false).getStateIndex(), Bug);
    EXPECT_THROW(ClockVariable("x", 2, 0.0).getStateIndex(), Bug);
    EXPECT_THROW(LocationVariable("P.L", 0, &loc).getStateIndex(), Bug);
}

// ---------------------------------------------------------------- clocks and doubles

TEST(Variable, ClockVariableValueIsItsIndexAndTimeComesFromTheContext)
{
    // The valuation is indexed by clock index, so `x` owns the entry 2.5. That differs from its
    // index 2 and its initial value 0.5, and each getter can be told apart by its answer.
    TestClocks clocks({0.0, 0.0, 2.5});
    EvaluationContext ctx(nullptr, &clocks);
    ClockVariable x("x", 2, 0.5);
    EXPECT_EQ(x.evaluate(ctx), 2);
    EXPECT_EQ(x.getValue(ctx), 2);
    EXPECT_EQ(x.getDoubleValue(ctx), 2.5);
    EXPECT_EQ(x.getFPInitial(), 0.5);

    // The refusal comes before the context's clock operation is called, so the clock log stays
    // empty as well as the value unchanged.
    EXPECT_FALSE(x.setValue(ctx, -1));
    EXPECT_EQ(clocks.values[2], 2.5);
    EXPECT_TRUE(clocks.log.empty());
    EXPECT_TRUE(x.setValue(ctx, 4));
    EXPECT_EQ(clocks.values[2], 4.0);
    EXPECT_TRUE(x.setDoubleValue(ctx, 1.75));
    EXPECT_EQ(clocks.values[2], 1.75);
    // Integer and double writes take different clock operations. The refused write has no entry.
    EXPECT_EQ(clocks.log, (std::vector<std::string>{"setClock", "setClockDouble"}));
}

TEST(Variable, FPVariableTruncatesTowardZero)
{
    DiscreteState state = makeDiscrete({}, {}, {0.0});
    EvaluationContext ctx(&state, nullptr);
    FPVariable d("d", 0, 1.25);
    // Truncation toward zero differs from rounding down for negative values: -2.9 reads as -2, not
    // -3. 1e12 does not fit an int32 and reads as the least int32, while the double read still
    // gives it in full.
    const struct
    {
        double held;
        int32_t read;
    } cases[] = {{2.9, 2}, {-2.9, -2}, {0.999, 0}, {1e12, std::numeric_limits<int32_t>::min()}};
    for (const auto& c : cases) {
        state.doubleValues[0] = c.held;
        EXPECT_EQ(d.getValue(ctx), c.read) << c.held;
        EXPECT_EQ(d.getDoubleValue(ctx), c.held);
    }
    EXPECT_TRUE(d.setValue(ctx, -7));
    EXPECT_EQ(state.doubleValues[0], -7.0);
    EXPECT_TRUE(d.setDoubleValue(ctx, 1e300));  // no range check
    EXPECT_EQ(state.doubleValues[0], 1e300);
    // The initial value belongs to the variable, not to the state, so the writes above leave it
    // alone.
    EXPECT_EQ(d.getFPInitial(), 1.25);
}

// ---------------------------------------------------------------- constants

TEST(Variable, ConstantsRefuseWritesButReplaceThemselves)
{
    EvaluationContext& ctx = defaultEvaluationContext();
    ConstantVariable c(-12, false);
    ConstantFPVariable f(2.5);
    Location loc(0, 0, 0, "L", QOVA::position_t::unknown(), false, false);
    LocationVariable l("P.L", 0, &loc);
    // These calls must all end in the same `Bug`. `ConstantFPVariable` replaces only
    // `assignDouble`, so its integer `assign` still reaches `setValue` and throws. NaN and 1e30
    // fit no int32, yet must throw here too and not merely answer false.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"const setValue", [&] { c.setValue(ctx, 1); }},
        {"const setDoubleValue", [&] { c.setDoubleValue(ctx, 1.0); }},
        {"const setDoubleValue NaN", [&] { c.setDoubleValue(ctx, kNaN); }},
        {"const increment", [&] { c.increment(ctx, 1); }},
        {"fp setValue", [&] { f.setValue(ctx, 1); }},
        {"fp setDoubleValue", [&] { f.setDoubleValue(ctx, 1.0); }},
        {"fp assign", [&] { f.assign(ctx, 1); }},
        {"location setValue", [&] { l.setValue(ctx, 1); }},
        {"location assign", [&] { l.assign(ctx, 1); }},
        {"location setDoubleValue huge", [&] { l.setDoubleValue(ctx, 1e30); }},
    };
    for (const auto& [name, call] : refused) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const Bug& bug) {
            EXPECT_STREQ(bug.what(), "Variable::setValue() should never be called.");
        }
    }

    EXPECT_EQ(c.evaluate(ctx), -12);
    // `assign` moves the value and both bounds together, which keeps minimum = maximum = value.
    // The name was made from the first value and stays "-12", so it must not be read as the
    // current value.
    c.assign(ctx, 40);
    EXPECT_EQ(c.getValue(ctx), 40);
    EXPECT_EQ(c.getMinimum(), 40);
    EXPECT_EQ(c.getMaximum(), 40);
    EXPECT_EQ(c.getName(), "-12");

    // The integer read answers `initial`, which is 0 for this kind, and not 2.5 truncated to 2.
    EXPECT_EQ(f.getValue(ctx), 0);
    EXPECT_EQ(f.getDoubleValue(ctx), 2.5);
    f.assignDouble(ctx, -0.75);
    EXPECT_EQ(f.getDoubleValue(ctx), -0.75);
}

TEST(Variable, FPInitialOnlyForClocksAndDoubles)
{
    Location loc(0, 0, 0, "L", QOVA::position_t::unknown(), false, false);
    // Holds the nine kinds that have no initial double, leaving out clocks and `FPVariable`. Two
    // of the nine do hold a double, but keep it as their current value and not as an initial one.
    std::vector<std::shared_ptr<Variable>> refused = {
        std::make_shared<ConstantVariable>(1, false), std::make_shared<ConstantFPVariable>(1.0),
        std::make_shared<StateVariable>(0, 0, 1, "a", 0), std::make_shared<StateMetaVariable>(0, 0, 1, "b", 0),
        std::make_shared<StateBitVariable>("c", 0, false, 0), std::make_shared<StateMetaBitVariable>("d", 0, false, 0),
        std::make_shared<LocationVariable>("e", 0, &loc), std::make_shared<SystemMetaVariable>(0, 0, 1, "f", false),
        std::make_shared<SystemMetaFPVariable>("g", false, 1.0),
    };
    for (const auto& v : refused) {
        SCOPED_TRACE(v->getKind());
        try {
            v->getFPInitial();
            ADD_FAILURE() << "no exception";
        } catch (const Bug& bug) {
            EXPECT_STREQ(bug.what(), "Variable::getFPInitial() should never be called.");
        }
    }
}

// ---------------------------------------------------------------- locations

TEST(Variable, LocationVariableTestsTheCurrentLocation)
{
    Location a(0, 1, 0, "A", QOVA::position_t::unknown(), false, false);
    Location b(1, 1, 1, "B", QOVA::position_t::unknown(), false, false);
    DiscreteState state(nullptr);
    // The position in this vector is the process index: process 0 has no location and process 1 is
    // in `a`.
    state.locations = {nullptr, &a};
    EvaluationContext ctx(&state, nullptr);
    LocationVariable inA("P.A", 1, &a);
    LocationVariable inB("P.B", 1, &b);
    LocationVariable absent("Q.A", 0, &a);      // inactive process
    LocationVariable beyond("R.A", 5, &a);      // process the state does not hold yet
    EXPECT_EQ(inA.evaluate(ctx), 1);
    EXPECT_EQ(inB.evaluate(ctx), 0);
    EXPECT_EQ(absent.evaluate(ctx), 0);
    EXPECT_EQ(beyond.evaluate(ctx), 0);
    // Moving the process takes only a new pointer in the state. The variables store no result, so
    // the next evaluation already gives the swapped answers.
    state.locations[1] = &b;
    EXPECT_EQ(inA.evaluate(ctx), 0);
    EXPECT_EQ(inB.evaluate(ctx), 1);
    EXPECT_EQ(inB.getProcess(), 1u);
    EXPECT_EQ(inB.getLocation(), &b);
}

// ---------------------------------------------------------------- system-held variables

TEST(Variable, SystemMetaVariableNotifiesChangesBeforeStoring)
{
    SystemMetaVariable s(5, 0, 10, "s", false);
    s.setIndex(7);
    HookLog ctx(&s);
    EXPECT_EQ(s.getHeldValue(), 5);
    // Writing the value already held succeeds but is no change, so nothing is logged.
    EXPECT_TRUE(s.setValue(ctx, 5));
    EXPECT_TRUE(ctx.log.empty());
    EXPECT_TRUE(s.setValue(ctx, 6));
    EXPECT_FALSE(s.setValue(ctx, 11));
    EXPECT_EQ(s.getValue(ctx), 6);
    // Of the three writes, only 5 to 6 leaves an entry: the first changed nothing and 11 was
    // refused. "held 5" beside the new 6 shows that the hook ran before the store.
    EXPECT_EQ(ctx.log, (std::vector<std::string>{"write 7 6 (held 5)", "read 7"}));

    SystemMetaVariable quiet(5, 0, 10, "q", true);
    HookLog quietCtx;
    EXPECT_TRUE(quiet.setValue(quietCtx, 9));
    EXPECT_EQ(quiet.getValue(quietCtx), 9);
    EXPECT_TRUE(quietCtx.log.empty());

    // The value lives in the variable: every context sees it.
    EvaluationContext other;
    EXPECT_EQ(s.getValue(other), 6);
}

TEST(Variable, SystemMetaFPVariableNotifiesChangesAndNaN)
{
    // Starts with NaN so that the first write compares NaN with NaN. A plain inequality then
    // reports a change although both look the same.
    SystemMetaFPVariable f("f", false, kNaN);
    f.setIndex(3);
    HookLog ctx(&f);
    EXPECT_TRUE(f.setDoubleValue(ctx, kNaN));  // NaN differs from itself
    EXPECT_TRUE(f.setDoubleValue(ctx, 1.5));
    EXPECT_TRUE(f.setDoubleValue(ctx, 1.5));
    EXPECT_TRUE(f.setValue(ctx, 2));
    EXPECT_EQ(f.getDoubleValue(ctx), 2.0);
    EXPECT_EQ(f.getValue(ctx), 2);
    // Four writes leave three entries, because the second 1.5 equals the held value. The integer
    // write of 2 is reported through the double hook, whereas an integer read uses the integer
    // hook.
    EXPECT_EQ(ctx.log, (std::vector<std::string>{"writeDouble 3 nan (held nan)", "writeDouble 3 1.5 (held nan)",
                                                 "writeDouble 3 2 (held 1.5)", "readDouble 3", "read 3"}));

    SystemMetaFPVariable quiet("q", true, 0.0);
    HookLog quietCtx;
    quiet.setDoubleValue(quietCtx, 4.25);
    EXPECT_EQ(quiet.getDoubleValue(quietCtx), 4.25);
    EXPECT_EQ(quiet.getValue(quietCtx), 4);
    EXPECT_TRUE(quietCtx.log.empty());
}

// ---------------------------------------------------------------- visitors

TEST(Variable, VisitorDispatchByKind)
{
    // Overrides the general operation and three of the specific ones. A kind without an override
    // here must arrive at `visitVariable`, so a visitor may handle only the kinds it cares about.
    class KindVisitor : public ExpressionVisitor
    {
    public:
        void visitVariable(Variable& v) override { log.push_back("generic " + v.getName()); }
        void visitStateVariable(StateVariable& v) override { log.push_back("state " + v.getName()); }
        void visitClockVariable(ClockVariable& v) override { log.push_back("clock " + v.getName()); }
        void visitLocationVariable(LocationVariable& v) override { log.push_back("location " + v.getName()); }
        std::vector<std::string> log;
    };
    Location loc(0, 0, 0, "L", QOVA::position_t::unknown(), false, false);
    std::vector<std::shared_ptr<Variable>> all = {
        std::make_shared<ConstantVariable>(1, false), std::make_shared<ConstantFPVariable>(1.0),
        std::make_shared<ClockVariable>("x", 2, 0.0), std::make_shared<StateVariable>(0, 0, 1, "a", 0),
        std::make_shared<StateMetaVariable>(0, 0, 1, "b", 0), std::make_shared<StateBitVariable>("c", 0, false, 0),
        std::make_shared<StateMetaBitVariable>("d", 0, false, 0), std::make_shared<FPVariable>("e", 0, 0.0),
        std::make_shared<LocationVariable>("P.L", 0, &loc), std::make_shared<SystemMetaVariable>(0, 0, 1, "f", false),
        std::make_shared<SystemMetaFPVariable>("g", false, 1.0),
    };
    KindVisitor visitor;
    for (const auto& v : all) {
        v->accept(visitor);
    }
    // The entry "generic " with nothing after it is the double constant, whose name is empty. The
    // bit and meta kinds must not arrive as state variables, although they too live in the state.
    EXPECT_EQ(visitor.log, (std::vector<std::string>{"generic 1", "generic ", "clock x", "state a", "generic b",
                                                     "generic c", "generic d", "generic e", "location P.L",
                                                     "generic f", "generic g"}));
}

// ---------------------------------------------------------------- without a state

// Model code run in the state-less default context (constant evaluation,
// construct and destruct functions) gets an evaluation error at the access
// instead of a null dereference.
TEST(Variable, DefaultContextRefusesStateAccess)
{
    EvaluationContext& ctx = defaultEvaluationContext();
    Location loc(0, 0, 0, "L", QOVA::position_t::unknown(), false, false);
    const QOVA::position_t at(10, 20);
    StateVariable i(0, 0, 9, "i", 0);
    StateMetaVariable m(0, 0, 9, "m", 0);
    StateBitVariable b("b", 1, false, 0);
    StateMetaBitVariable mb("mb", 1, false, 0);
    FPVariable d("d", 0, 0.0);
    ClockVariable x("x", 2, 0.0);
    LocationVariable l("P.L", 0, &loc);
    // The written values are all admissible, so a false from a range check cannot take the place
    // of the expected exception. Some calls pass a position and others leave it null; both must
    // throw.
    const std::vector<std::pair<const char*, std::function<void()>>> accesses = {
        {"int read", [&] { i.getValue(ctx); }},
        {"int write", [&] { i.setValue(ctx, 1); }},
        {"int increment", [&] { i.increment(ctx, 1); }},
        {"meta read", [&] { m.getValue(ctx); }},
        {"meta write", [&] { m.setValue(ctx, 1); }},
        {"bit read", [&] { b.getValue(ctx); }},
        {"bit write", [&] { b.setValue(ctx, 1); }},
        {"meta bit write", [&] { mb.setValue(ctx, 1); }},
        {"double read", [&] { d.getDoubleValue(ctx, &at); }},
        {"double write", [&] { d.setDoubleValue(ctx, 1.0, &at); }},
        {"clock read", [&] { x.getDoubleValue(ctx, &at); }},
        {"clock write", [&] { x.setValue(ctx, 1); }},
        {"clock double write", [&] { x.setDoubleValue(ctx, 1.0, &at); }},
        {"location", [&] { l.evaluate(ctx); }},
    };
    for (const auto& [name, access] : accesses) {
        SCOPED_TRACE(name);
        EXPECT_THROW(access(), CannotEvaluateExpression);
    }
    try {
        d.getDoubleValue(ctx, &at);
    } catch (const CannotEvaluateExpression& e) {
        // The position handed to the read has to come back in the error, since that is how a user
        // finds the failing expression.
        EXPECT_EQ(e.getPosition(), at);
    }
    // Constants and clock indices need no state.
    EXPECT_EQ(ConstantVariable(4, false).evaluate(ctx), 4);
    EXPECT_EQ(x.evaluate(ctx), 2);
}

TEST(Variable, ReadsAndWritesAllocateNothing)
{
    DiscreteState state = makeDiscrete({0, 0}, {0}, {0.0});
    EvaluationContext ctx(&state, nullptr);
    StateVariable i(0, -1000, 1000, "i", 0);
    StateBitVariable b("b", 4, false, 1);
    StateMetaVariable m(0, 0, 1000, "m", 0);
    FPVariable d("d", 0, 0.0);
    SystemMetaVariable s(0, 0, 1000, "s", false);
    // Counting starts here, after the state and the variables have been built, because their
    // vectors and names may allocate.
    model_testing::CountAllocations counter;
    // The ranges up to 1000 leave room for 100 steps, so no write is refused. The sums below
    // confirm that the work was done: 100 steps of 1 give 100, and 100 steps of 0.5 give 50.0.
    for (int32_t k = 0; k < 100; ++k) {
        i.setValue(ctx, i.getValue(ctx) + 1);
        b.setValue(ctx, k & 1);
        m.increment(ctx, 1);
        d.setDoubleValue(ctx, d.getDoubleValue(ctx) + 0.5);
        s.setValue(ctx, k);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(state.intValues[0], 100);
    EXPECT_EQ(state.metaValues[0], 100);
    EXPECT_EQ(state.doubleValues[0], 50.0);
}
}  // namespace
