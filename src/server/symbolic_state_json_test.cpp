// Symbolic states, transitions and successors in JSON, over Systems compiled
// from small models written here. Expected texts are derived by hand from the
// models; round trips are judged by comparing the read state with the written
// one (locations, values, and zone equality decided by the zone library).
#include "server/symbolic_state_json.h"

#include "base/errors.h"
#include "compiler/model_test_util.h"
#include "dbm/fed.h"
#include "model/expr/variable.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "server/mutated_text_test_util.h"
#include "server/network_test_util.h"
#include "server/protocol_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using server_testing::interned;

// Clocks: "#t(0)" = 0, "#time" = 1, x = 2, y = 3.
// "vars": n, k, flags[0], flags[1], then the state meta variable "mm" that the
// fixture adds (m is held by the System, not by states, and is not written).
// P's template edges: 0 A->B (select i), 1 B->C, 2 C->A; Q's: 0 S->T.
const char* const two_processes = R"(
clock x, y;
int[0,5] n = 2;
int[-3,3] k = -1;
bool flags[2] = {true, false};
meta int[0,9] m = 4;
chan go;
process P() {
    state A { x <= 10 }, B, C;
    init A;
    trans
        A -> B { select i : int[0,2]; guard x >= 2; sync go!; assign n = i; },
        B -> C { guard y < 3; },
        C -> A { assign x = 0; };
}
process Q() {
    state S, T;
    init S;
    trans S -> T { sync go?; assign k = 1; };
}
system P, Q;
)";

// Equal sets of valuations (the zone library's exact relation).
bool same_zone(const dbm::fed_t& a, const dbm::fed_t& b) { return a.relationExact(b) == dbm::kEqual; }

// Hands the caller a fresh writer and returns what that writer holds in pending(). The stream is
// there because the writer needs one to be built on, and its own contents are not looked at.
std::string symbolic_text_of(const std::function<void(json_writer&)>& write)
{
    std::ostringstream out;
    json_writer writer(out);
    write(writer);
    return writer.pending();
}

// Adds the braces that write_symbolic_state leaves to its caller, so the result is a complete
// object that can be compared as text or put behind a field name and read again. A Bug thrown for
// a state without a zone passes straight through to the test.
std::string state_text(const SymbolicState& state)
{
    return symbolic_text_of([&](json_writer& w) {
        w.begin_object();
        write_symbolic_state(w, state);
        w.end_object();
    });
}

// The outcome of reading "args" from the text: the error message ("" when
// read) and whether it was a ProtocolError.
struct read_outcome
{
    // An empty string means the read succeeded, so tests compare it with "" to demand success.
    std::string error;
    // Tells a state that does not fit the System from a text the reader could not parse, since
    // both arrive as an error message.
    bool protocol = false;
};

// Runs one read over the text and turns an exception into a value, so a table of cases can go on
// after a refusal. Handlers are tried in order, so the one for ProtocolError has to stand before
// the general one or the flag would not be set. Exceptions that do not derive from std::exception
// are left to escape and fail the test.
template <typename Read>
read_outcome try_read(const std::string& text, Read&& read)
{
    std::istringstream in(text);
    json_reader reader(in);
    // The text starts directly with a field name instead of an opening brace, so the reader must
    // be told that no comma precedes it.
    reader.set_first_field(true);
    read_outcome o;
    try {
        read(reader);
    } catch (const protocol::ProtocolError& e) {
        o.error = e.what();
        o.protocol = true;
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    return o;
}

// Compiles a model, prepares its System and offers helpers to draw states from it, read text into
// them and compare them. Tests that need another model call load again, which replaces the one
// made in SetUp together with its extra variable "mm".
class SymbolicJson : public ::testing::Test
{
protected:
    void SetUp() override
    {
        load(two_processes);
        // A meta variable kept in the state (the model's "meta" declarations
        // are held by the System instead).
        system->addMetaVariable("mm", 0, 9, 4);
    }

    // Replaces the model and points system at the new one. States and Variable pointers obtained
    // from the former System must not be used after this call. The analyse calls come last because
    // the transition and successor tests look edges up in the lists of the processes.
    void load(const char* text)
    {
        model = model_testing::compile(text);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        // The edge lists of the processes, as the checker's initialisation makes them.
        for (const auto& process : system->processes)
            process->analyse(*system, false);
    }

    // A new handle for each call, holding a state of the current System in its initial
    // configuration. The state goes back to the pool when the handle is dropped, which the tests
    // on statePool count.
    pooled_symbolic_state initial() { return pooled_symbolic_state(system->initialSymbolicState()); }

    // Uses EXPECT_TRUE because the fatal ASSERT macros return without a value and so do not
    // compile in a function that returns a pointer. For an unknown name the failure is recorded
    // and the caller gets null.
    Variable* var(const std::string& name)
    {
        const auto& v = system->findVariable(name);
        EXPECT_TRUE(v) << name;
        return v.get();
    }

    // Wraps the object as the value of a field "args", because read_symbolic_state consumes the
    // field name itself. The state is changed in place, and the caller looks at both the outcome
    // and the state.
    read_outcome read_into(SymbolicState& state, const std::string& object)
    {
        return try_read("\"args\":" + object, [&](json_reader& r) { read_symbolic_state(r, "args", state); });
    }

    // Locations are compared as pointers, so both states must come from the same System. The
    // number of zones is checked beside the set relation because the same set of valuations can be
    // split into zones in different ways.
    static void expect_same_state(const SymbolicState& a, const SymbolicState& b)
    {
        EXPECT_EQ(a.locations, b.locations);
        EXPECT_EQ(a.intValues, b.intValues);
        EXPECT_EQ(a.metaValues, b.metaValues);
        EXPECT_EQ(a.zone.size(), b.zone.size());
        EXPECT_TRUE(same_zone(a.zone, b.zone)) << state_text(a) << " vs " << state_text(b);
    }

    // Owns the System that the next member points into.
    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
};

// A federation built from a dimension alone contains no zone, so setUniversal is what makes it
// hold all non-negative valuations. Tests start from it and narrow it with constraints.
dbm::fed_t universal(uint32_t dim)
{
    dbm::fed_t f(dim);
    f.setUniversal();
    return f;
}

// Fixes the exact text, including the order of constraints and values. The changed values are
// chosen so that a swapped or stale entry shows: location 1 for P, -3 for k and 7 for mm give
// "locs":[1,0] and "vars":[2,-3,1,0,7].
TEST_F(SymbolicJson, WritesTheMinimalConstraintsOfTheFirstZoneLocationsAndValues)
{
    auto state = initial();
    state->setLocation(0, system->processes[0]->getLocation(1));
    SymbolicEvalContext context(state.get());
    var("mm")->setValue(context, 7);
    var("k")->setValue(context, -3);

    struct Case
    {
        const char* name;
        std::vector<dbm::clock_constraint_t> constraints;  // on the universal zone
        // Expected text of the "dbm" member alone; the rest of the object is the same in the three
        // cases.
        const char* dbm;
    } cases[] = {
        // Every clock bounded from below by 0 only: one entry per clock.
        {"universal", {}, R"([{"i":0,"j":1,"b":0},{"i":0,"j":2,"b":0},{"i":0,"j":3,"b":0}])"},
        // 1 < x <= 5: x_0 - x_2 < -1 gives b = -1, x_2 - x_0 <= 5 gives b = 10.
        {"1<x<=5",
         {{2, 0, dbm::boundLe(5)}, {0, 2, dbm::boundLt(-1)}},
         R"([{"i":0,"j":1,"b":0},{"i":0,"j":2,"b":-1},{"i":0,"j":3,"b":0},{"i":2,"j":0,"b":10}])"},
        // x < 5 and y - x <= 0 (so y < 5 too, implied): x_2 - x_0 < 5 gives b = 11.
        {"y<=x<5",
         {{2, 0, dbm::boundLt(5)}, {3, 2, dbm::boundLe(0)}},
         R"([{"i":0,"j":1,"b":0},{"i":0,"j":3,"b":0},{"i":2,"j":0,"b":11},{"i":3,"j":2,"b":0}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from the universal zone, so that constraints of the previous case do not
        // carry over.
        state->zone = universal(4);
        for (const auto& constraint : c.constraints)
            ASSERT_TRUE(state->zone.constrain(constraint));
        // The writer walks positions p = i * 4 + j upwards, which fixes the order: in the last
        // case (0,1), (0,3), (2,0), (3,2) are positions 1, 3, 8 and 14. The entry (0,2) is missing
        // there because 0 - x <= 0 already follows from 0 - y <= 0 and y - x <= 0, and a minimal
        // graph leaves out what others imply.
        EXPECT_EQ(state_text(*state),
                  std::string(R"({"locs":[1,0],"dbm":)") + c.dbm + R"(,"vars":[2,-3,1,0,7]})");
    }
}

// Checks the decoding by comparing with zones built through the library's own bound constructors.
// For example b = 10 becomes 11 after the flip, which is 2 * 5 + 1 and means <= 5, while b = -5
// becomes -6, which is 2 * -3 and means < -3. The value 2147483647 becomes kInfinity and is
// skipped, so the zone stays universal.
TEST_F(SymbolicJson, ReadsBoundsInTheInvertedEncoding)
{
    struct Case
    {
        const char* dbm;
        std::vector<dbm::clock_constraint_t> expected;  // on the universal zone
    } cases[] = {
        {"[]", {}},
        {R"([{"i":2,"j":0,"b":10}])", {{2, 0, dbm::boundLe(5)}}},
        {R"([{"i":2,"j":0,"b":11}])", {{2, 0, dbm::boundLt(5)}}},
        {R"([{"i":0,"j":2,"b":-5}])", {{0, 2, dbm::boundLt(-3)}}},
        {R"([{"i":0,"j":2,"b":-6}])", {{0, 2, dbm::boundLe(-3)}}},
        {R"([{"i":0,"j":2,"b":0}])", {}},
        {R"([{"i":2,"j":0,"b":2147483647}])", {}},
        // y - x <= 2 and x - y <= -2: y = x + 2.
        {R"([{"i":3,"j":2,"b":4},{"i":2,"j":3,"b":-4}])", {{3, 2, dbm::boundLe(2)}, {2, 3, dbm::boundLe(-2)}}},
        // A diagonal entry that allows (0, <=) adds nothing.
        {R"([{"i":2,"j":2,"b":0}])", {}},
        // White space where the reader allows it.
        {" [ {\"i\" : 2 , \"j\" :0,\"b\":10 } ] ", {{2, 0, dbm::boundLe(5)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbm);
        auto state = initial();
        // Locations and values repeat the initial ones, so a failure here points at the
        // constraints.
        const read_outcome o = read_into(*state, std::string(R"({"locs":[0,0],"dbm":)") + c.dbm +
                                                     R"(,"vars":[2,-1,1,0,4]})");
        ASSERT_EQ(o.error, "");
        // The expected zone is narrowed from the universal one and not from the state's initial
        // zone, where all clocks are equal. This shows that reading replaces the zone instead of
        // intersecting with the old one.
        dbm::fed_t expected = universal(4);
        for (const auto& constraint : c.expected)
            ASSERT_TRUE(expected.constrain(constraint));
        EXPECT_TRUE(same_zone(state->zone, expected)) << state_text(*state);
    }
}

// One location is given for two processes: P moves to C, and Q must stay at its initial location
// because set_symbolic_state loops over the read locations only. The values differ from the
// initial ones and include the upper limits 5, 3 and 9, which shows that the ranges are inclusive.
TEST_F(SymbolicJson, ReadSetsLocationsAndValuesAndKeepsLocationsBeyondTheArray)
{
    auto state = initial();
    ASSERT_EQ(read_into(*state, R"({"locs":[2],"dbm":[],"vars":[5,3,0,1,9]})").error, "");
    EXPECT_EQ(state->locations[0], system->processes[0]->getLocation(2));
    EXPECT_EQ(state->locations[1], system->processes[1]->initialLocation);
    SymbolicEvalContext context(state.get());
    EXPECT_EQ(var("n")->getValue(context), 5);
    EXPECT_EQ(var("k")->getValue(context), 3);
    EXPECT_EQ(var("flags[0]")->getValue(context), 0);
    EXPECT_EQ(var("flags[1]")->getValue(context), 1);
    EXPECT_EQ(var("mm")->getValue(context), 9);
}

// Covers two stages of refusal. Syntax errors arise while the text is collected into a
// symbolic_state_text, before the state is touched; misfits with the System arise in
// set_symbolic_state, which checks locations, constraints and value ranges before its first
// assignment. Either way the state must equal an untouched one afterwards.
TEST_F(SymbolicJson, MalformedOrInconsistentStatesAreRefusedAndLeaveTheStateAlone)
{
    const std::string inconsistent = protocol::state_inconsistent;
    struct Case
    {
        // The whole state object as a client would send it, with one thing wrong per case.
        const char* text;
        std::string error;
        // Keeps the two kinds of refusal apart even if their messages were to change.
        bool protocol;  // a ProtocolError rather than a reader error
    } cases[] = {
        // locations
        {R"({"locs":[0,0,0],"dbm":[],"vars":[2,-1,1,0,4]})", inconsistent, true},
        {R"({"locs":[3,0],"dbm":[],"vars":[2,-1,1,0,4]})", inconsistent, true},
        {R"({"locs":[0,2],"dbm":[],"vars":[2,-1,1,0,4]})", inconsistent, true},
        {R"({"locs":[-1,0],"dbm":[],"vars":[2,-1,1,0,4]})", inconsistent, true},
        {R"({"locs":[Infinity,0],"dbm":[],"vars":[2,-1,1,0,4]})", "Expected number", false},
        {R"({"locs":[0, Infinity],"dbm":[],"vars":[2,-1,1,0,4]})", "Expected number", false},
        {R"({"locs":[Inf],"dbm":[],"vars":[2,-1,1,0,4]})", "Expected number, got unknown identifier", false},
        {R"({"locs":[0 0],"dbm":[],"vars":[2,-1,1,0,4]})", "Expected ',', found '0'.", false},
        {R"({"locs":0,"dbm":[],"vars":[2,-1,1,0,4]})", "Expected '[', found '0'.", false},
        {R"({"locs":[4294967296],"dbm":[],"vars":[2,-1,1,0,4]})", "Expected number", false},
        // constraints
        {R"({"locs":[0,0],"dbm":[{"i":4,"j":0,"b":10}],"vars":[2,-1,1,0,4]})", inconsistent, true},
        {R"({"locs":[0,0],"dbm":[{"i":0,"j":4,"b":10}],"vars":[2,-1,1,0,4]})", inconsistent, true},
        {R"({"locs":[0,0],"dbm":[{"i":-1,"j":0,"b":10}],"vars":[2,-1,1,0,4]})", "Expected number", false},
        {R"({"locs":[0,0],"dbm":[{"i":Infinity,"j":0,"b":10}],"vars":[2,-1,1,0,4]})", "Expected number", false},
        {R"({"locs":[0,0],"dbm":[{"j":0,"i":1,"b":10}],"vars":[2,-1,1,0,4]})",
         R"(Field name "i" expected, "j" found.)", false},
        {R"({"locs":[0,0],"dbm":[{"i":2,"j":0,"b":1.5}],"vars":[2,-1,1,0,4]})", "Expected '}', found '.'.", false},
        // x <= 1 and x >= 2: no valuation.
        {R"({"locs":[0,0],"dbm":[{"i":2,"j":0,"b":2},{"i":0,"j":2,"b":-4}],"vars":[2,-1,1,0,4]})", inconsistent,
         true},
        // x < 0: no valuation of a non-negative clock.
        {R"({"locs":[0,0],"dbm":[{"i":2,"j":0,"b":1}],"vars":[2,-1,1,0,4]})", inconsistent, true},
        // x - x < 0.
        {R"({"locs":[0,0],"dbm":[{"i":2,"j":2,"b":1}],"vars":[2,-1,1,0,4]})", inconsistent, true},
        // The bound just below the no-bound word is no bound a zone can hold.
        {R"({"locs":[0,0],"dbm":[{"i":2,"j":0,"b":2147483646}],"vars":[2,-1,1,0,4]})", inconsistent, true},
        // x >= 1073741500 and y >= x + 1073741500: y's lower bound is beyond every zone.
        {R"({"locs":[0,0],"dbm":[{"i":0,"j":2,"b":-2147483000},{"i":2,"j":3,"b":-2147483000}],"vars":[2,-1,1,0,4]})",
         inconsistent, true},
        {R"({"locs":[0,0],"dbm":[{"i":0,"j":2,"b":-2147483648}],"vars":[2,-1,1,0,4]})", inconsistent, true},
        // values
        {R"({"locs":[0,0],"dbm":[],"vars":[2,-1,1,0]})", inconsistent, true},
        {R"({"locs":[0,0],"dbm":[],"vars":[2,-1,1,0,4,0]})", inconsistent, true},
        {R"({"locs":[0,0],"dbm":[],"vars":[6,-1,1,0,4]})", inconsistent, true},
        {R"({"locs":[0,0],"dbm":[],"vars":[2,-4,1,0,4]})", inconsistent, true},
        {R"({"locs":[0,0],"dbm":[],"vars":[2,-1,2,0,4]})", inconsistent, true},
        {R"({"locs":[0,0],"dbm":[],"vars":[2,-1,1,0,10]})", inconsistent, true},
        {R"({"locs":[0,0],"dbm":[],"vars":[2,-1,1,0,Infinity]})", "Expected number", false},
        // member names and order
        {R"({"dbm":[],"locs":[0,0],"vars":[2,-1,1,0,4]})", R"(Field name "locs" expected, "dbm" found.)", false},
        {R"({"locs":[0,0],"dbm":[],"vars":[2,-1,1,0,4])", "Unexpected EOF. Please terminate by issuing a 'quit' command.",
         false},
    };
    // A reference that no read ever receives; each case works on its own state, so a change left
    // by one case cannot hide in the next.
    auto base = initial();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto state = initial();
        // Some cases are refused late, after the closure: b = -2147483648 flips to -2147483647,
        // which makes no negative cycle but lies below the lowest bound allowed in the result. The
        // two bounds of -2147483000 flip to -2147482999 and add up to -4294965999, a sum that 32
        // bits could not hold, and are refused by the same range check.
        const read_outcome o = read_into(*state, c.text);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.protocol, c.protocol);
        expect_same_state(*state, *base);
    }
}

// Writes random states of the model and reads each back into a fresh initial
// state; the read state must equal the written one, and writing it again must
// give the same text.
void round_trips(System& system, const std::vector<Variable*>& vars, uint32_t seed)
{
    // The seed alone determines the generator's sequence, and the trace names seed and round, so a
    // failing round can be run again.
    std::mt19937 random(seed);
    // Both ends are included, so callers pass size - 1 when they pick an index.
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        pooled_symbolic_state state(system.initialSymbolicState());
        // Goes over the static processes; dynamic ones have a test of their own.
        for (size_t p = 0; p < system.processes.size(); ++p) {
            const Process& process = *system.processes[p];
            state->setLocation(p, process.getLocation(static_cast<size_t>(
                                      pick(0, static_cast<int32_t>(process.locations.size()) - 1))));
        }
        SymbolicEvalContext context(state.get());
        // Values are drawn from the variable's own range, because the reader refuses anything
        // outside it and the round trip would then fail for the wrong reason.
        for (Variable* v : vars)
            ASSERT_TRUE(v->setValue(context, pick(v->getMinimum(), v->getMaximum()))) << v->getName();
        const uint32_t d = state->zone.getDimension();
        dbm::fed_t zone = universal(d);
        // Between zero and five random constraints, so the universal zone also occurs.
        for (int k = pick(0, 5); k > 0; --k) {
            const auto i = static_cast<uint32_t>(pick(0, static_cast<int32_t>(d) - 1));
            const auto j = static_cast<uint32_t>(pick(0, static_cast<int32_t>(d) - 1));
            // The constraint is tried on a copy and kept only if valuations remain. An empty zone
            // would make the writer throw Bug.
            dbm::fed_t narrower = zone;
            if (i != j && narrower.constrain(i, j, dbm::makeBound(pick(-8, 8), pick(0, 1) == 1)))
                zone = narrower;
        }
        // Rounds 0, 5, 10 and so on up to 55 skip the assignment, which is 12 of the 60. The
        // others get the random zone, where clocks may differ.
        if (round % 5 != 0)
            state->zone = zone;  // every fifth state keeps the initial zone, all clocks equal

        const std::string text = state_text(*state);
        // Read into a fresh initial state, so that whatever agrees with the written state, other
        // than what was initial anyway, came through the text.
        pooled_symbolic_state back(system.initialSymbolicState());
        std::istringstream in("\"s\":" + text);
        json_reader reader(in);
        ASSERT_NO_THROW(read_symbolic_state(reader, "s", *back)) << text;
        EXPECT_EQ(back->locations, state->locations);
        EXPECT_EQ(back->intValues, state->intValues);
        EXPECT_EQ(back->metaValues, state->metaValues);
        EXPECT_TRUE(same_zone(back->zone, state->zone)) << text;
        // Stronger than equal zones: it demands that the same constraints are chosen and listed in
        // the same order when the zone has been rebuilt from its own minimal graph.
        EXPECT_EQ(state_text(*back), text);
    }
}

// Uses the fixture's model as SetUp leaves it, with "mm" as the one meta variable held in states.
TEST_F(SymbolicJson, WrittenStatesReadBackEqual)
{
    std::vector<Variable*> vars = {var("n"), var("k"), var("flags[0]"), var("flags[1]"), var("mm")};
    round_trips(*system, vars, 1);
}

// Guards the rule that writer and reader share for_each_symbolic_var. If one side skipped the "#"
// meta variables and the other did not, the "vars" length check would refuse the program's own
// output.
TEST_F(SymbolicJson, EngineMetaVariablesAreNeitherWrittenNorReadSoRoundTripsHold)
{
    // The counters the checker adds are meta variables named "#..."; they are
    // not part of the form in either direction.
    system->addDepthCounter();
    system->addDistanceVariable();
    // Done after the variables are added, so that no pooled state laid out for the smaller set is
    // handed out.
    system->clearStatePool();
    auto state = initial();
    // Makes sure the counters really are in the state: "mm" plus two added ones. Without this the
    // next check could pass for lack of anything to leave out.
    ASSERT_EQ(state->metaValues.size(), 3u);
    // Five values and no more: the list closes directly after mm's 4.
    EXPECT_NE(state_text(*state).find(R"("vars":[2,-1,1,0,4]})"), std::string::npos) << state_text(*state);
    std::vector<Variable*> vars = {var("n"), var("k"), var("flags[0]"), var("flags[1]"), var("mm")};
    round_trips(*system, vars, 2);
}

// Repeats the round trips on a larger matrix and on three instances of one template, where the
// locals of each instance are separate variables.
TEST_F(SymbolicJson, RoundTripsOfAModelWithManyClocksAndProcesses)
{
    load(R"(
clock a, b, c, d, e;
int[0,3] turn;
process R(const int[0,2] id) {
    int[-5,5] local = id;
    state I { a <= 9 }, J, K;
    init I;
    trans I -> J { guard b >= id; assign local = -id, c = 0; }, J -> K { assign turn = id; }, K -> I { };
}
R0 = R(0); R1 = R(1); R2 = R(2);
system R0, R1, R2;
)");
    // Taken from the System because the locals belong to the instances. The four are turn and one
    // local for each of R0, R1 and R2; "mm" went away with the first model.
    std::vector<Variable*> vars(system->intVariables.begin(), system->intVariables.end());
    ASSERT_EQ(vars.size(), 4u);
    for (uint32_t seed = 10; seed < 13; ++seed)
        round_trips(*system, vars, seed);
}

// Runs both forms of a dynamic process's entry, -1 and a real index, through writer and reader,
// then checks that -1 is refused for a static process.
TEST_F(SymbolicJson, AnInactiveDynamicProcessIsWrittenAndReadAsMinusOne)
{
    const auto process = server_testing::add_dynamic_process(*system);
    // States must be made anew after the process is added, since they need a third location slot.
    system->clearStatePool();

    // The cast gives both list elements the type Location*; a bare nullptr beside a Location*
    // would leave the list's element type undeducible.
    for (Location* dynamic_location : {static_cast<Location*>(nullptr), process->getLocation(1)}) {
        SCOPED_TRACE(dynamic_location ? "active" : "inactive");
        auto state = initial();
        ASSERT_EQ(state->locations.size(), 3u);
        state->setLocation(2, dynamic_location);
        const std::string text = state_text(*state);
        // The first 18 characters reach just past the "locs" array in both forms, so the test does
        // not depend on the rest of the text.
        EXPECT_EQ(text.substr(0, 18), dynamic_location ? R"({"locs":[0,0,1],"d)" : R"({"locs":[0,0,-1],")");
        auto back = initial();
        // Starts from a location that differs from both expected results. Reading -1 therefore has
        // to clear the entry to null, and reading 1 has to replace it; merely leaving the old
        // value would be noticed.
        back->setLocation(2, process->getLocation(0));
        ASSERT_EQ(read_into(*back, text).error, "");
        expect_same_state(*back, *state);
    }
    // Only a dynamic process may be inactive.
    auto state = initial();
    // The second entry belongs to Q, whose index lies below processes.size(), so read_locations
    // does not skip it and the negative index is refused. The third entry alone would be accepted.
    EXPECT_EQ(read_into(*state, R"({"locs":[0,-1,-1],"dbm":[],"vars":[2,-1,1,0,4]})").error,
              protocol::state_inconsistent);
}

// Mutated state texts: the reader either refuses the text, leaving the state
// alone, or accepts a state that is written and read back unchanged. Nothing
// else may happen (the sanitizers watch for the rest).
TEST_F(SymbolicJson, MutatedTextsAreRefusedCleanlyOrReadAsConsistentStates)
{
    // The starting text has an upper bound on x and a strict bound between y and x, so mutations
    // can hit different kinds of entries.
    auto source = initial();
    source->zone = universal(4);
    ASSERT_TRUE(source->zone.constrain(2, 0, dbm::boundLe(7)));
    ASSERT_TRUE(source->zone.constrain(3, 2, dbm::boundLt(1)));
    const std::string valid = state_text(*source);
    // Mostly characters that occur in valid states, so that mutated texts often get past the first
    // few tokens.
    const std::string alphabet = "0123456789-+,:[]{}\" ijbI";
    auto base = initial();
    for (uint32_t seed = 0; seed < 400; ++seed) {
        const std::string text = server_testing::mutated_text(valid, alphabet, seed);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + text);
        auto state = initial();
        const read_outcome o = read_into(*state, text);
        // A refusal of either kind is fine here, whatever its message, as long as the state still
        // equals an untouched one.
        if (!o.error.empty()) {
            expect_same_state(*state, *base);
            continue;
        }
        // An accepted text may differ from what the writer would produce, for instance in white
        // space or redundant constraints. So the comparison is made on the state written out anew,
        // not on the mutated text.
        const std::string written = state_text(*state);
        auto back = initial();
        ASSERT_EQ(read_into(*back, written).error, "") << written;
        expect_same_state(*back, *state);
    }
}

// The form describes one zone, and an empty federation has none. This is a mistake of the calling
// code and not of a client, hence Bug and not ProtocolError.
TEST_F(SymbolicJson, AStateWithoutAZoneIsNotWritten)
{
    auto state = initial();
    state->zone.setEmpty();
    EXPECT_THROW(state_text(*state), Bug);
}

// ---- transitions ------------------------------------------------------------------

class TransitionJson : public SymbolicJson
{
protected:
    // P's edge from A with the select value i, and Q's edge.
    Edge* send(int32_t i)
    {
        // The select makes one run-time edge per value of i, and all of them carry edge number 0,
        // so the select value is needed to tell them apart.
        for (const auto& e : system->processes[0]->edges)
            if (e->identities.size() == 1 && e->identities[0].edgeNumber == 0 &&
                e->identities[0].selectValues == std::vector<int32_t>{i})
                return e.get();
        // Records the failure without returning, because the function must still return a pointer.
        ADD_FAILURE() << "no edge with select value " << i;
        return nullptr;
    }
    Edge* edge(size_t process, int32_t number) { return server_testing::numbered_edge(*system, process, number); }
    std::string transition_text(Transition t)
    {
        // No begin_object comes before this field, so the writer is told that it is the first one
        // and needs no separating comma.
        return symbolic_text_of([&](json_writer& w) {
            w.set_first_field(true);
            write_transition_field(w, "trans", t);
        });
    }
    // Reads and resolves in one step, so an error from the reader and one from find_transition
    // both end up in the outcome. After an error the result is still the default, null transition.
    Transition read_back(const std::string& text, read_outcome& o)
    {
        Transition result;
        o = try_read(text, [&](json_reader& r) {
            std::vector<std::vector<edge_part_ref>> parts;
            read_transition_list_field(r, "trans", parts);
            result = find_transition(*system, parts);
        });
        return result;
    }
};

// Pins the text form: edges in the order of the transition, select values in place for P's edge
// and an empty array for edges without a select. The empty transition gives [] and not null; null
// is chosen by write_successor alone.
TEST_F(TransitionJson, WritesOneObjectPerEdgeWithItsParts)
{
    EXPECT_EQ(transition_text(interned({send(1), edge(1, 0)})),
              R"("trans":[{"parts":[{"procnum":0,"eid":0,"sel_vals":[1]}]},)"
              R"({"parts":[{"procnum":1,"eid":0,"sel_vals":[]}]}])");
    EXPECT_EQ(transition_text(interned({edge(0, 2)})), R"("trans":[{"parts":[{"procnum":0,"eid":2,"sel_vals":[]}]}])");
    EXPECT_EQ(transition_text(Transition::empty()), R"("trans":[])");
}

// Nine transitions: the empty one, two with a single edge, and for each of the three select values
// both orders of sender and receiver.
TEST_F(TransitionJson, EveryTransitionReadsBackToTheSameEdges)
{
    std::vector<Transition> transitions = {Transition::empty(), interned({edge(0, 1)}), interned({edge(0, 2)})};
    for (int32_t i = 0; i <= 2; ++i) {
        transitions.push_back(interned({send(i), edge(1, 0)}));
        // The reversed order is a different transition, so a reader that sorted the edges would be
        // caught here.
        transitions.push_back(interned({edge(1, 0), send(i)}));
    }
    for (Transition t : transitions) {
        const std::string text = transition_text(t);
        SCOPED_TRACE(text);
        read_outcome o;
        const Transition back = read_back(text, o);
        ASSERT_EQ(o.error, "");
        EXPECT_TRUE(back == t);  // interned: the same array
    }
}

// The cases fall into three groups by where they stop: an empty "parts" list in the list reader,
// parts or edges that clash or name nothing in find_transition, and syntax errors in the reader
// itself with its own messages. The eid 4294967295 is well formed as an unsigned number but is
// refused before the cast to int32_t, which would otherwise turn it into -1.
TEST_F(TransitionJson, EdgesThatTheSystemDoesNotHaveAreRefused)
{
    const std::string invalid = System::invalid_edge;
    struct Case
    {
        const char* text;
        std::string error;
    } cases[] = {
        {R"("trans":[{"parts":[]}])", invalid},
        {R"("trans":[{"parts":[{"procnum":0,"eid":7,"sel_vals":[]}]}])", invalid},
        {R"("trans":[{"parts":[{"procnum":0,"eid":0,"sel_vals":[3]}]}])", invalid},
        {R"("trans":[{"parts":[{"procnum":0,"eid":0,"sel_vals":[]}]}])", invalid},
        {R"("trans":[{"parts":[{"procnum":2,"eid":0,"sel_vals":[]}]}])", invalid},
        {R"("trans":[{"parts":[{"procnum":-1,"eid":0,"sel_vals":[]}]}])", invalid},
        {R"("trans":[{"parts":[{"procnum":0,"eid":4294967295,"sel_vals":[]}]}])", invalid},
        // Q's edge named with P's number in a second part.
        {R"("trans":[{"parts":[{"procnum":1,"eid":0,"sel_vals":[]},{"procnum":0,"eid":1,"sel_vals":[]}]}])", invalid},
        // Two edges of one process.
        {R"("trans":[{"parts":[{"procnum":0,"eid":1,"sel_vals":[]}]},{"parts":[{"procnum":0,"eid":2,"sel_vals":[]}]}])",
         invalid},
        {R"("trans":[{"parts":[{"procnum":0,"eid":-1,"sel_vals":[]}]}])", "Expected number"},
        {R"("trans":[{"parts":[{"procnum":0,"sel_vals":[],"eid":1}]}])", R"(Field name "eid" expected, "sel_vals" found.)"},
        {R"("trans":[{"part":[]}])", R"(Field name "parts" expected, "part" found.)"},
        {R"("trans":[{"parts":[{"procnum":0,"eid":1,"sel_vals":[]}]]})", "Expected '}', found ']'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        read_outcome o;
        read_back(c.text, o);
        EXPECT_EQ(o.error, c.error);
    }
}

// ---- successors -------------------------------------------------------------------

class SuccessorJson : public SymbolicJson
{
protected:
    // write_successor writes members without braces, so they are added here. This also lets
    // several triples share one object.
    std::string successor_text(const successor_record& record)
    {
        return symbolic_text_of([&](json_writer& w) {
            w.begin_object();
            write_successor(w, record);
            w.end_object();
        });
    }

    // Reads the (src, trans, dest) triples of a successor object back.
    struct triple
    {
        pooled_symbolic_state src;
        std::vector<std::vector<edge_part_ref>> transition;
        pooled_symbolic_state dest;
    };
    // The same three names repeat within a single object, which works because the reader asks for
    // fields by position and checks the name. The caller must know how many triples to expect.
    std::vector<triple> read_triples(const std::string& text, size_t count)
    {
        std::istringstream in(text);
        json_reader reader(in);
        reader.expect('{');
        reader.set_first_field(true);
        std::vector<triple> triples;
        for (size_t k = 0; k < count; ++k) {
            triple t;
            // read_symbolic_state needs an existing state of the System to write into, so each
            // triple gets two of its own.
            t.src = initial();
            read_symbolic_state(reader, "src", *t.src);
            read_transition_list_field(reader, "trans", t.transition);
            t.dest = initial();
            read_symbolic_state(reader, "dest", *t.dest);
            triples.push_back(std::move(t));
        }
        // Fails if anything follows the expected number of triples, so the count is checked from
        // above as well.
        reader.expect('}');
        return triples;
    }
};

TEST_F(SuccessorJson, OneZoneDestinationGivesOneTriple)
{
    successor_record record{initial(), Transition(), initial()};
    // The array given to intern ends with a null pointer, as the one in find_transition does.
    record.transition = Transition::intern(std::vector<Edge*>{system->processes[0]->edges[0].get(), nullptr}.data());
    record.dest->setLocation(0, system->processes[0]->getLocation(1));
    const std::string text = successor_text(record);
    // Built from the state and transition writers, whose own output is pinned by other tests. What
    // is checked here is the order of members and the commas between them.
    EXPECT_EQ(text, "{\"src\":" + state_text(*record.src) + "," +
                        symbolic_text_of([&](json_writer& w) {
                            w.set_first_field(true);
                            write_transition_field(w, "trans", record.transition);
                        }) +
                        ",\"dest\":" + state_text(*record.dest) + "}");
}

// With several zones the writer copies the discrete part once and puts one zone at a time into it,
// repeating source and transition each time.
TEST_F(SuccessorJson, ADestinationWithThreeZonesGivesThreeTriplesInOneObject)
{
    successor_record record{initial(), Transition(), initial()};
    Edge* step = system->processes[0]->edges[0].get();
    record.transition = Transition::intern(std::vector<Edge*>{step, nullptr}.data());
    // x in [0,1], [3,4] and [6,7], each with y unconstrained.
    dbm::fed_t zones(4);
    std::vector<dbm::fed_t> parts;
    // For lo = 3 the constraints are x <= 4 and 0 - x <= -3, hence x in [3,4]. The gaps between
    // the intervals keep the zones from overlapping.
    for (int32_t lo : {0, 3, 6}) {
        dbm::fed_t part = universal(4);
        ASSERT_TRUE(part.constrain(2, 0, dbm::boundLe(lo + 1)));
        ASSERT_TRUE(part.constrain(0, 2, dbm::boundLe(-lo)));
        parts.push_back(part);
        zones.unionWith(part);
    }
    // The test is meaningful only if the union still consists of three separate zones.
    ASSERT_EQ(zones.size(), 3u);
    record.dest->zone = zones;
    // Empties the pool right before writing, so that the size checked afterwards counts what the
    // writer gave back. The check has to come before read_triples, which draws states itself.
    system->clearStatePool();

    const std::string text = successor_text(record);
    EXPECT_EQ(system->statePool.size(), 1u);  // the per-zone copy went back
    auto triples = read_triples(text, 3);
    ASSERT_EQ(triples.size(), 3u);
    // Marks which zones were found, so the test does not depend on the order in which the
    // federation lists them.
    std::vector<bool> seen(3, false);
    for (const auto& t : triples) {
        expect_same_state(*t.src, *record.src);
        EXPECT_TRUE(find_transition(*system, t.transition) == record.transition);
        EXPECT_EQ(t.dest->locations, record.dest->locations);
        ASSERT_EQ(t.dest->zone.size(), 1u);
        for (size_t k = 0; k < 3; ++k)
            if (same_zone(t.dest->zone, parts[k]))
                seen[k] = true;
    }
    EXPECT_EQ(seen, std::vector<bool>(3, true));
}

// Covers the branches of write_successor without a destination: no transition at all, a transition
// that leads nowhere, and a source with several zones.
TEST_F(SuccessorJson, MissingTransitionOrDestinationIsWrittenAsNull)
{
    const std::string src = state_text(*initial());
    {
        successor_record deadlock{initial(), Transition::empty(), nullptr};
        EXPECT_EQ(successor_text(deadlock), "{\"src\":" + src + ",\"trans\":null,\"dest\":null}");
        // A null transition must give the same text as the empty one, so a client sees a single
        // form for a deadlock.
        successor_record none{initial(), Transition(), nullptr};
        EXPECT_EQ(successor_text(none), "{\"src\":" + src + ",\"trans\":null,\"dest\":null}");
    }
    {
        Edge* step = system->processes[0]->edges[0].get();
        successor_record blocked{initial(), Transition::intern(std::vector<Edge*>{step, nullptr}.data()), nullptr};
        const std::string text = successor_text(blocked);
        // The length 8 + src.size() covers the 7 characters of the opening {"src":, the state and
        // the comma after it. The 13 characters at the end are the null destination with its comma
        // and the closing brace.
        EXPECT_EQ(text.substr(0, 8 + src.size()), "{\"src\":" + src + ",");
        EXPECT_EQ(text.substr(text.size() - 13), ",\"dest\":null}");
    }
    {
        // A deadlocked source with two zones: one entry per zone.
        successor_record deadlock{initial(), Transition::empty(), nullptr};
        // x <= 1 and x >= 5 do not meet, so the union holds two zones.
        dbm::fed_t low = universal(4);
        ASSERT_TRUE(low.constrain(2, 0, dbm::boundLe(1)));
        dbm::fed_t high = universal(4);
        ASSERT_TRUE(high.constrain(0, 2, dbm::boundLe(-5)));
        dbm::fed_t both = low;
        both.unionWith(high);
        deadlock.src->zone = both;
        // The expected entries are taken in the federation's own order, which is the order the
        // writer's loop follows.
        auto one = initial();
        one->zone = *both.begin();
        auto two = initial();
        two->zone = *std::next(both.begin());
        EXPECT_EQ(successor_text(deadlock), "{\"src\":" + state_text(*one) + ",\"trans\":null,\"dest\":null,\"src\":" +
                                                state_text(*two) + ",\"trans\":null,\"dest\":null}");
    }
}

TEST_F(SuccessorJson, DroppedRecordsGiveTheirStatesBack)
{
    // Starts from an empty pool so that the two sizes below can be absolute numbers.
    system->clearStatePool();
    {
        // While the record lives, both its states are in its hands, so the pool stays at 0.
        // Leaving the block destroys the record, and source and destination return, which makes 2.
        successor_record record{initial(), Transition::empty(), initial()};
        EXPECT_EQ(system->statePool.size(), 0u);
    }
    EXPECT_EQ(system->statePool.size(), 2u);
}

}  // namespace
