// Concrete states and the concrete trace of a run in JSON, over Systems compiled
// from small models written here. Expected texts and delay limits are derived
// by hand from the models; round trips compare the read state with the written
// one value by value.
#include "server/concrete_state_json.h"

#include "base/errors.h"
#include "compiler/model_test_util.h"
#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "server/mutated_text_test_util.h"
#include "server/network_test_util.h"
#include "server/protocol_errors.h"
#include "server/symbolic_state_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Clock list: "#t(0)", "#time", x, y (normal), then the hybrid clock h.
// "vars": a, b; "fpvars": d. Locations: 0 A, 1 B, 2 C, 3 D, 4 U (urgent), 5 K
// (committed); edges numbered 0 to 5 in the order written.
const char* const one_process = R"(
clock x, y;
hybrid clock h;
int[0,10] a = 3;
int[-5,5] b;
double d = 1.5;
process P() {
    state A { x <= 5 }, B { x < 5 }, C { x <= 5 && y < 4 }, D, U, K;
    urgent U;
    commit K;
    init A;
    trans A -> B { }, B -> C { }, C -> D { assign x = 0; }, D -> U { }, U -> K { }, K -> A { };
}
system P;
)";

// The text of the largest finite double, which the writer gives as "max" when no invariant bounds
// the delay.
const std::string dbl_max = "1.797693134862315708e+308";

// Runs the callback on a fresh writer and returns what that writer still holds. The stream only
// serves to construct the writer and is not read, so a callback must not push the text out of the
// writer.
std::string state_text_of(const std::function<void(json_writer&)>& write)
{
    std::ostringstream out;
    json_writer writer(out);
    write(writer);
    return writer.pending();
}

// Gives each test its own compiled model and helpers to put a state anywhere without running the
// model. A test that calls load again replaces the model and the System, so states and variable
// pointers taken before that call must not be used after it.
class ConcreteJson : public ::testing::Test
{
protected:
    void SetUp() override { load(one_process); }

    void load(const char* text)
    {
        model = model_testing::load(text);
        ASSERT_TRUE(model);
        // Compiled twice, as the checker does, so that the hybrid clocks are
        // numbered after the normal ones.
        const auto first = model->compiler->compileSystem(0);
        // The first compilation is used only for its clock count, which the second one takes as
        // its argument. The raw pointer is set after that, so that it refers to the System the
        // model keeps.
        model->system = model->compiler->compileSystem(static_cast<int64_t>(first->clockCount()));
        system = model->system.get();
        for (const auto& process : system->processes)
            process->analyse(*system, false);
    }

    std::unique_ptr<ConcreteState> initial() { return ConcreteState::makeInitial(*system); }

    Variable* var(const std::string& name)
    {
        // A missing name is reported but does not end the test, and the callers use the result at
        // once, so the name has to exist in the loaded model.
        const auto& v = system->findVariable(name);
        EXPECT_TRUE(v) << name;
        return v.get();
    }
    // The cast is unchecked: the name must be that of a clock, not of an integer or double
    // variable.
    ClockVariable* clock(const std::string& name) { return static_cast<ClockVariable*>(var(name)); }

    // Stores the value directly, with no look at invariants. This is how tests reach states such
    // as x = 6 in a location that demands x <= 5.
    void set_clock(ConcreteState& state, const std::string& name, double value)
    {
        state.clockValues()[clock(name)->getClockIndex()] = value;
    }
    // Places process 0 in the location without taking an edge, so no clock is reset and no
    // assignment runs. The index follows the order of declaration: 0 is A and 5 is K.
    void go(ConcreteState& state, size_t location)
    {
        state.setLocation(0, system->processes[0]->getLocation(location));
    }

    static std::string state_text(const ConcreteState& state)
    {
        return state_text_of([&](json_writer& w) {
            w.begin_object();
            write_concrete_state(w, state);
            w.end_object();
        });
    }

    // Reads the text as the field "s" into the state; the error text ("" when
    // read) and whether it was a ProtocolError.
    std::pair<std::string, bool> read_into(ConcreteState& state, const std::string& object)
    {
        // The reader works on a named field, so the object is given the name "s"; there are no
        // outer braces around it.
        std::istringstream in("\"s\":" + object);
        json_reader reader(in);
        try {
            read_concrete_state(reader, "s", state);
        } catch (const FatalError& e) {
            // The prefix lets a caller recognise a FatalError from the text alone, since the flag
            // is false for it just as for a syntax error.
            return {std::string("fatal: ") + e.what(), false};
        } catch (const protocol::ProtocolError& e) {
            return {e.what(), true};
        } catch (const std::exception& e) {
            return {e.what(), false};
        }
        return {"", false};
    }

    // Equal locations, visible variables and clock values.
    void expect_same(const ConcreteState& a, const ConcreteState& b)
    {
        EXPECT_EQ(a.locations, b.locations);
        ConcreteEvalContext ca(const_cast<ConcreteState*>(&a));
        ConcreteEvalContext cb(const_cast<ConcreteState*>(&b));
        // Only the static lists are compared, so a test with dynamic variables has to check those
        // itself. The clocks below are compared over the full list, engine clocks included.
        for (Variable* v : system->intVariables) {
            if (v->getName()[0] == '#')
                continue;
            EXPECT_EQ(v->getValue(ca), v->getValue(cb)) << v->getName();
        }
        for (Variable* v : system->doubleVariables) {
            if (v->getName()[0] == '#')
                continue;
            // Bit for bit: -0.0 and infinities too.
            const double x = v->getDoubleValue(ca);
            const double y = v->getDoubleValue(cb);
            // The sign is compared apart because -0.0 == 0.0 holds, and the value comparison alone
            // would accept a lost minus sign.
            EXPECT_EQ(std::signbit(x), std::signbit(y)) << v->getName();
            EXPECT_EQ(x, y) << v->getName();
        }
        for (size_t k = 0; k < system->clockCount(); ++k) {
            const auto slot = static_cast<size_t>(system->getClock(k)->getClockIndex());
            EXPECT_EQ(a.clockValues()[slot], b.clockValues()[slot]) << system->getClock(k)->getName();
        }
    }

    std::unique_ptr<model_testing::Model> model;
    // Points into model and owns nothing.
    System* system = nullptr;
};

// The variables keep their initial values, a = 3, b = 0 and d = 1.5. The clocks appear as "#t(0)",
// "#time", x, y and h, the hybrid clock last. Location A demands x <= 5, and with x at 2 that
// leaves 5 - 2 = 3, a delay that is itself allowed.
TEST_F(ConcreteJson, WritesEveryMemberInOrderWithTheDelayLimit)
{
    auto state = initial();
    set_clock(*state, "#time", 2);
    set_clock(*state, "x", 2);
    set_clock(*state, "y", 1);
    set_clock(*state, "h", 0.5);
    EXPECT_EQ(state_text(*state),
              R"({"locs":[0],"vars":[3,0],"fpvars":[1.500000000000000000e+00],)"
              R"("clocks":[0.000000000000000000e+00,2.000000000000000000e+00,2.000000000000000000e+00,)"
              R"(1.000000000000000000e+00,5.000000000000000000e-01],)"
              R"("lim":{"max":3.000000000000000000e+00,"strict":false}})");
}

TEST_F(ConcreteJson, DelayLimitFollowsTheTightestInvariantBound)
{
    // In C both bounds count. At x = 2, y = 1 they leave 5 - 2 = 3 and 4 - 1 = 3, and on this tie
    // the strict one decides. At y = 0 the second leaves 4, so x <= 5 decides and 3 is allowed. At
    // x = 1, y = 2.5 they leave 4 and 1.5, so the strict y < 4 decides. D has no invariant and
    // gives the largest double, marked strict. U and K have none either, but time cannot pass
    // there, so they give 0.
    struct Case
    {
        const char* name;
        size_t location;
        double x, y;
        std::string max;
        bool strict;
    } cases[] = {
        {"x <= 5 at 2", 0, 2, 1, "3.000000000000000000e+00", false},
        {"x < 5 at 2", 1, 2, 1, "3.000000000000000000e+00", true},
        {"x <= 5 and y < 4 both reach 3", 2, 2, 1, "3.000000000000000000e+00", true},
        {"x <= 5 before y < 4", 2, 2, 0, "3.000000000000000000e+00", false},
        {"y < 4 before x <= 5", 2, 1, 2.5, "1.500000000000000000e+00", true},
        {"x <= 5 at the bound", 0, 5, 0, "0.000000000000000000e+00", false},
        {"no invariant", 3, 9, 9, dbl_max, true},
        {"urgent", 4, 1, 1, "0.000000000000000000e+00", false},
        {"committed", 5, 1, 1, "0.000000000000000000e+00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = initial();
        go(*state, c.location);
        set_clock(*state, "x", c.x);
        set_clock(*state, "y", c.y);
        const std::string text = state_text(*state);
        const std::string lim = R"("lim":{"max":)" + c.max + R"(,"strict":)" + (c.strict ? "true" : "false") + "}}";
        // Only the end of the text is compared; the second brace in lim closes the state object.
        // Taking the smaller length keeps the start position from wrapping around when the text is
        // shorter than lim.
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), lim.size())), lim) << text;
    }
}

TEST_F(ConcreteJson, AViolatedInvariantStopsTheWriterAfterTheClocks)
{
    // The second case sits exactly on the bound: x = 5 satisfies x <= 5 but breaks x < 5.
    struct Case
    {
        size_t location;
        double x;
        const char* invariant;
    } cases[] = {{0, 6, "x <= 5"}, {1, 5, "x < 5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.invariant);
        auto state = initial();
        go(*state, c.location);
        set_clock(*state, "x", c.x);
        std::ostringstream out;
        // The writer is built here and not through state_text, because the text written before the
        // throw is examined afterwards.
        json_writer writer(out);
        writer.begin_object();
        try {
            write_concrete_state(writer, *state);
            ADD_FAILURE() << "written: " << writer.pending();
        } catch (const std::logic_error& e) {
            // The location's invariant as the System keeps its text.
            const std::string message = e.what();
            const std::string prefix = protocol::invariant_not_satisfied;
            EXPECT_EQ(message.substr(0, prefix.size()), prefix);
            // Only the end is fixed, so the stored invariant text may hold more in front of the
            // condition.
            EXPECT_TRUE(message.ends_with(c.invariant)) << message;
        }
        const std::string written = writer.pending();
        // The limit is computed before its key is written, so the failure must not leave a "lim"
        // behind. The nine characters compared next are the opening brace, the quoted name, the
        // colon and the bracket.
        EXPECT_EQ(written.find("\"lim\""), std::string::npos);
        EXPECT_EQ(written.substr(0, 9), "{\"locs\":[");
        EXPECT_EQ(written.back(), ']');  // the clocks' array
        // The state itself is left as it was.
        EXPECT_EQ(state->clockValues()[clock("x")->getClockIndex()], c.x);
    }
}

// Writer and reader both have to skip the two added engine variables. If only one side did, the
// counts would differ and the read would be refused.
TEST_F(ConcreteJson, WrittenStatesReadBackEqual)
{
    // Values the engine's own variables hold are neither written nor expected.
    system->addIntVariable("#hidden", 0, 9, 7, false);
    system->addFPVariable("#hiddenfp", false, 2.0);
    // A fixed seed makes the rounds repeatable, so the round number in the trace is enough to find
    // a failing state again.
    std::mt19937 random(7);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    // Values that a text form easily loses: both infinities, the largest double, negative zero, a
    // number below the normal range and one without an exact binary form.
    const double specials[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::max(), -0.0, 1e-310, 0.1};
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE("seed 7 round " + std::to_string(round));
        auto state = initial();
        go(*state, static_cast<size_t>(pick(0, 5)));
        ConcreteEvalContext context(state.get());
        ASSERT_TRUE(var("a")->setValue(context, pick(0, 10)));
        ASSERT_TRUE(var("b")->setValue(context, pick(-5, 5)));
        // Every fourth round takes a special value. Rounds 0, 4, ... 20 use entries 0 to 5 and
        // round 24 starts over, so the 20 such rounds use each entry at least three times.
        const double d = round % 4 == 0 ? specials[round / 4 % 6]
                                        : std::uniform_real_distribution<double>(-1e6, 1e6)(random);
        var("d")->setDoubleValue(context, d);
        set_clock(*state, "#time", std::uniform_real_distribution<double>(0, 100)(random));
        // x stays below 5 and y below 4, so the invariants of A, B and C hold wherever the process
        // was placed. Otherwise the writer would throw and there would be no text to read back.
        set_clock(*state, "x", std::uniform_real_distribution<double>(0, 4.9)(random));
        set_clock(*state, "y", std::uniform_real_distribution<double>(0, 3.9)(random));
        // Negative values are allowed only because h is hybrid; the reader would refuse them for x
        // or y.
        set_clock(*state, "h", std::uniform_real_distribution<double>(-50, 50)(random));

        const std::string text = state_text(*state);
        ConcreteState back(system);
        const auto [error, protocol] = read_into(back, text);
        ASSERT_EQ(error, "") << text;
        expect_same(back, *state);
        // Writing the read state again also compares the delay limit, which is not taken from the
        // text but computed anew from the values read.
        EXPECT_EQ(state_text(back), text);
    }
}

TEST_F(ConcreteJson, DynamicProcessesClocksAndVariablesReadBack)
{
    // A dynamic process with two locations, its own integer, double and clock,
    // added as a spawn would add them.
    const auto process = server_testing::add_dynamic_process(*system);
    Variable* n = system->addIntVariable("Dyn.n", 0, 4, 0, true).get();
    Variable* z = system->addFPVariable("Dyn.z", true, 0.0).get();
    auto* c = static_cast<ClockVariable*>(system->addClock("Dyn.c", true, false, 0.0).get());

    // The variables and the clock of the dynamic process are written and read in both rounds,
    // because their counts come from the System and not from whether the process is active.
    for (bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "inactive");
        auto state = initial();
        // The state has to cover the added process and its values before location 1 can be set;
        // the assertion below makes sure that it does.
        state->resize();
        ASSERT_EQ(state->locations.size(), 2u);
        // A null location marks the process as inactive and appears as -1 in the text, while its
        // location 1 appears as 1.
        state->setLocation(1, active ? process->getLocation(1) : nullptr);
        ConcreteEvalContext context(state.get());
        ASSERT_TRUE(n->setValue(context, 3));
        z->setDoubleValue(context, -2.25);
        state->clockValues()[c->getClockIndex()] = 2.5;

        const std::string text = state_text(*state);
        EXPECT_NE(text.find(active ? "\"locs\":[0,1]" : "\"locs\":[0,-1]"), std::string::npos) << text;
        // The comma before the value and the bracket after it show that the dynamic clock comes
        // last in the array.
        EXPECT_NE(text.find(",2.500000000000000000e+00],\"lim\""), std::string::npos) << text;
        // Built after the System has grown, so it already has two locations without a resize; the
        // reader would refuse the text otherwise.
        ConcreteState back(system);
        const auto [error, protocol] = read_into(back, text);
        ASSERT_EQ(error, "") << text;
        expect_same(back, *state);
        ConcreteEvalContext back_context(&back);
        // expect_same walks only the static variable lists, so the dynamic variables are checked
        // directly.
        EXPECT_EQ(n->getValue(back_context), 3);
        EXPECT_EQ(z->getDoubleValue(back_context), -2.25);
        EXPECT_EQ(back.clockValues()[c->getClockIndex()], 2.5);
    }
}

TEST_F(ConcreteJson, MalformedOrInconsistentStatesAreRefusedAndLeaveTheStateAlone)
{
    const std::string lim = R"("lim":{"max":3,"strict":false})";
    // One zero for each clock of the model, the two engine clocks included.
    const std::string clocks = R"("clocks":[0,0,0,0,0])";
    auto object = [&](const std::string& locs, const std::string& vars, const std::string& fpvars,
                      const std::string& clock_values, const std::string& limit) {
        return "{\"locs\":" + locs + ",\"vars\":" + vars + ",\"fpvars\":" + fpvars + "," + clock_values + "," +
               limit + "}";
    };
    const std::string inconsistent = protocol::state_inconsistent;
    // The model has locations 0 to 5, so 6 is refused, and -1 does not fit a process that is not
    // dynamic. 11 and -6 lie one step outside the ranges of a and b. Among the clocks, the first
    // must be 0 and the third is x, which may not be negative. The flag tells the refusals raised
    // as ProtocolError from the syntax errors, which arrive as other exceptions.
    struct Case
    {
        std::string text;
        std::string error;
        bool protocol;
    } cases[] = {
        // counts: refused, and the server goes on (no FatalError)
        {object("[0,0]", "[3,0]", "[1.5]", clocks, lim), protocol::wrong_location_count, true},
        {object("[]", "[3,0]", "[1.5]", clocks, lim), protocol::wrong_location_count, true},
        {object("[0]", "[3]", "[1.5]", clocks, lim), protocol::wrong_variable_count, true},
        {object("[0]", "[3,0,1]", "[1.5]", clocks, lim), protocol::wrong_variable_count, true},
        {object("[0]", "[3,0]", "[]", clocks, lim), protocol::wrong_fp_variable_count, true},
        {object("[0]", "[3,0]", "[1.5]", R"("clocks":[0,0,0,0])", lim), protocol::wrong_clock_count, true},
        {object("[0]", "[3,0]", "[1.5]", R"("clocks":[0,0,0,0,0,0])", lim), protocol::wrong_clock_count, true},
        // values that do not fit
        {object("[6]", "[3,0]", "[1.5]", clocks, lim), inconsistent, true},
        {object("[-1]", "[3,0]", "[1.5]", clocks, lim), inconsistent, true},
        {object("[0]", "[11,0]", "[1.5]", clocks, lim), inconsistent, true},
        {object("[0]", "[3,-6]", "[1.5]", clocks, lim), inconsistent, true},
        {object("[0]", "[3,0]", "[1.5]", R"("clocks":[1,0,0,0,0])", lim), inconsistent, true},
        {object("[0]", "[3,0]", "[1.5]", R"("clocks":[0,0,-0.5,0,0])", lim), inconsistent, true},
        // syntax
        {object("[0]", "[3,0]", "[NaN]", clocks, lim), "Expected number", false},
        {object("[0]", "[3,0]", "[1.5, Infinity]", clocks, lim), "Expected number", false},
        {object("[0]", "[3,0]", "[Infinit]", clocks, lim), "Expected number, got unknown identifier", false},
        {object("[0]", "[Infinity,0]", "[1.5]", clocks, lim), "Expected number", false},
        {object("[0]", "[3,0]", "[1.5]", clocks, R"("lim":{"max":3,"strict":maybe})"),
         "Expected 'true' or 'false'", false},
        {object("[0]", "[3,0]", "[1.5]", clocks, R"("lim":{"strict":true,"max":3})"),
         R"(Field name "max" expected, "strict" found.)", false},
        {object("[0]", "[3,0]", "[1.5]", clocks, R"("limit":{"max":3,"strict":true})"),
         R"(Field name "lim" expected, "limit" found.)", false},
        {R"({"locs":[0],"fpvars":[1.5],"vars":[3,0],"clocks":[0,0,0,0,0],"lim":{"max":0,"strict":true}})",
         R"(Field name "vars" expected, "fpvars" found.)", false},
    };
    auto base = initial();
    // The case texts hold 0 for x, so a different value in the base state makes a clock that was
    // written before the refusal visible.
    set_clock(*base, "x", 1.25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case starts from a fresh copy, so that one case cannot hide or cause a change seen
        // in another.
        ConcreteState state(*base);
        const auto [error, protocol] = read_into(state, c.text);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(protocol, c.protocol);
        expect_same(state, *base);
    }
}

// Mutated state texts: refused with the state left alone, or read into a state
// that is written and read back unchanged (or refused by the writer for an
// invariant the new values break).
TEST_F(ConcreteJson, MutatedTextsAreRefusedCleanlyOrReadAsConsistentStates)
{
    auto source = initial();
    // D has no invariant, so the text to be mutated can be written whatever the clocks hold.
    go(*source, 3);
    set_clock(*source, "x", 1.5);
    const std::string valid = state_text(*source);
    // Digits, signs, brackets and the letters of "true" and "Inf" keep many mutated texts close to
    // valid ones, so that some pass the syntax and reach the checks of values.
    const std::string alphabet = "0123456789-+.e,:[]{}\" Inftrus";
    auto base = initial();
    for (uint32_t seed = 0; seed < 400; ++seed) {
        const std::string text = server_testing::mutated_text(valid, alphabet, seed);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + text);
        ConcreteState state(*base);
        const auto [error, protocol] = read_into(state, text);
        // Searching from position 0 backwards can match only at the start, so this says that the
        // error text does not begin with the mark read_into gives a FatalError.
        EXPECT_EQ(error.rfind("fatal", 0), std::string::npos);
        // Syntax errors and refusals are treated alike: whatever the reason, the state must equal
        // the base it was copied from.
        if (!error.empty()) {
            expect_same(state, *base);
            continue;
        }
        std::string written;
        try {
            // A mutation can move the process to a location whose invariant the clocks break, such
            // as A with x above 5. The reader accepts that, so the writer is where it shows.
            written = state_text(state);
        } catch (const std::logic_error& e) {
            // The local name protocol does not hide the namespace here, because a name in front of
            // "::" is looked up among namespaces and types only.
            EXPECT_EQ(std::string(e.what()).rfind(protocol::invariant_not_satisfied, 0), 0u) << e.what();
            continue;
        }
        ConcreteState back(system);
        ASSERT_EQ(read_into(back, written).first, "") << written;
        expect_same(back, state);
    }
}

// The texts carry limits that do not fit the state, one of them negative, and all are accepted.
// The process is in D, which has no invariant, so writing gives the largest double and true each
// time. The clock value -4 is allowed because it belongs to the hybrid h.
TEST_F(ConcreteJson, TheDelayLimitIsReadButNotUsed)
{
    const char* limits[] = {R"({"max":Infinity,"strict":true})", R"({"max":-1e300,"strict":false})",
                            R"( { "max" : 0 , "strict" : true } )"};
    for (const char* limit : limits) {
        SCOPED_TRACE(limit);
        ConcreteState state(system);
        const std::string text =
            std::string(R"({"locs":[3],"vars":[1,-2],"fpvars":[Infinity],"clocks":[0,1,2,3,-4],"lim":)") + limit + "}";
        const auto [error, protocol] = read_into(state, text);
        ASSERT_EQ(error, "");
        EXPECT_EQ(state_text(state),
                  R"({"locs":[3],"vars":[1,-2],"fpvars":[Infinity],"clocks":[0.000000000000000000e+00,)"
                  R"(1.000000000000000000e+00,2.000000000000000000e+00,3.000000000000000000e+00,)"
                  R"(-4.000000000000000000e+00],"lim":{"max":)" +
                      dbl_max + R"(,"strict":true}})");
    }
}

TEST_F(ConcreteJson, TraceHoldsTheInitialStateAndEachStep)
{
    // Replaces the model that SetUp loaded. This one has three clocks, "#t(0)", "#time" and x, and
    // no variables, so "vars" and "fpvars" are empty.
    load(R"(
clock x;
process P() {
    state A, B;
    init A;
    trans A -> B { assign x = 0; };
}
system P;
)");
    auto init = initial();
    // The state after the step is put together by hand: half a time unit has passed on "#time",
    // while x is back at 0 because the edge resets it.
    auto next = initial();
    go(*next, 1);
    set_clock(*next, "#time", 0.5);
    Edge* edge = system->processes[0]->edges.at(0).get();
    // The step only borrows the state, so next must outlive the writing below.
    const concrete_trace_step steps[] = {
        {0.5, Transition::intern(std::vector<Edge*>{edge, nullptr}.data()), next.get()}};
    const std::string zero = "0.000000000000000000e+00";
    const std::string half = "5.000000000000000000e-01";
    // Neither location has an invariant, so the same limit ends both states.
    const std::string lim = R"("lim":{"max":)" + dbl_max + R"(,"strict":true})";
    EXPECT_EQ(state_text_of([&](json_writer& w) {
                  w.begin_object();
                  write_concrete_trace(w, *init, steps);
                  w.end_object();
              }),
              R"({"veltratraceversion":"c1","init":{"locs":[0],"vars":[],"fpvars":[],"clocks":[)" + zero + "," + zero +
                  "," + zero + "]," + lim + R"(},"transitions":[{"delay":)" + half +
                  R"(,"edges":[{"parts":[{"procnum":0,"eid":0,"sel_vals":[]}]}],"state":{"locs":[1],"vars":[],)"
                  R"("fpvars":[],"clocks":[)" +
                  zero + "," + half + "," + zero + "]," + lim + "}}]}");
}

// ---- reader helpers ------------------------------------------------------------------

TEST(JsonArrays, ArraysOfIntegersAndNumbers)
{
    // Each input goes through both readers, which differ on purpose. 2147483648 is one above the
    // largest int32_t and fails as an integer but reads as a double, while -2147483648 fits both.
    // In 1.5e3 the integer reader stops after 1 and wants a comma, and the number reader gives
    // 1500. Infinity is accepted by the number reader only, and after a comma only without a blank
    // in between.
    struct Case
    {
        const char* input;
        std::vector<int32_t> ints;  // expected from read_int_array_field ("" error)
        const char* int_error;
        std::vector<double> numbers;
        const char* number_error;
    } cases[] = {
        {R"("a":[])", {}, "", {}, ""},
        {R"("a": [ ] )", {}, "", {}, ""},
        {R"("a":[1,-2, +3 ,4])", {1, -2, 3, 4}, "", {1, -2, 3, 4}, ""},
        {R"("a":[ Infinity,1])", {}, "Expected number", {INFINITY, 1}, ""},
        {R"("a":[1,Infinity])", {}, "Expected number", {1, INFINITY}, ""},
        {R"("a":[1, Infinity])", {}, "Expected number", {}, "Expected number"},
        {R"("a":[Infinite])", {}, "Expected number, got unknown identifier", {},
         "Expected number, got unknown identifier"},
        {R"("a":[2147483648])", {}, "Expected number", {2147483648.0}, ""},
        {R"("a":[-2147483648])", {-2147483648}, "", {-2147483648.0}, ""},
        {R"("a":[1.5e3])", {}, "Expected ',', found '.'.", {1500}, ""},
        {R"("a":[1;2])", {}, "Expected ',', found ';'.", {}, "Expected ',', found ';'."},
        {R"("a":[1,])", {}, "Expected number", {}, "Expected number"},
        {R"("a":1)", {}, "Expected '[', found '1'.", {}, "Expected '[', found '1'."},
        {R"("b":[])", {}, R"(Field name "a" expected, "b" found.)", {}, R"(Field name "a" expected, "b" found.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        {
            std::istringstream in(c.input);
            json_reader reader(in);
            std::vector<int32_t> out;
            std::string error;
            try {
                reader.read_int_array_field("a", out);
            } catch (const std::exception& e) {
                error = e.what();
            }
            EXPECT_EQ(error, c.int_error);
            // The vector is compared only after success; what it holds after an error is left
            // open.
            if (error.empty()) {
                EXPECT_EQ(out, c.ints);
            }
        }
        {
            // A new stream and reader, because the first pass has consumed the input.
            std::istringstream in(c.input);
            json_reader reader(in);
            std::vector<double> out;
            std::string error;
            try {
                reader.read_number_array_field("a", out);
            } catch (const std::exception& e) {
                error = e.what();
            }
            EXPECT_EQ(error, c.number_error);
            if (error.empty()) {
                EXPECT_EQ(out, c.numbers);
            }
        }
    }
}

TEST(JsonArrays, UnsignedFieldsAndBooleans)
{
    // 4294967295 is the largest uint32_t, and one more is refused. So is -1, which must not wrap
    // around to a large value.
    struct Case
    {
        const char* input;
        uint32_t value;
        const char* error;
    } unsigned_cases[] = {
        {R"("u":0)", 0, ""},
        {R"("u": 4294967295)", 4294967295u, ""},
        {R"("u":+7)", 7, ""},
        {R"("u":4294967296)", 0, "Expected number"},
        {R"("u":-1)", 0, "Expected number"},
        {R"("u":Infinity)", 0, "Expected number"},
        {R"("u":x)", 0, "Expected number"},
    };
    for (const Case& c : unsigned_cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        json_reader reader(in);
        uint32_t value = 0;
        std::string error;
        try {
            reader.read_unsigned_field("u", value);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        // Compared after errors too: value starts at 0, so a refused text must not have left a
        // partial number in it.
        EXPECT_EQ(value, c.value);
    }
    // The word has to match as a whole: "truth" shares its first three letters with "true" and is
    // refused, as are a capital letter and an empty input. What follows the word, such as a brace
    // or comma, does not disturb the read.
    struct BoolCase
    {
        const char* input;
        bool value;
        const char* error;
    } bool_cases[] = {
        {"true}", true, ""}, {" false,", false, ""}, {"True", false, "Expected 'true' or 'false'"},
        {"1", false, "Expected 'true' or 'false'"}, {"truth", false, "Expected 'true' or 'false'"},
        {"", false, "Expected 'true' or 'false'"},
    };
    for (const BoolCase& c : bool_cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        json_reader reader(in);
        bool value = false;
        std::string error;
        try {
            reader.read_bool(value);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace
