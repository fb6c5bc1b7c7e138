// The request readers and the reply writers of the concrete simulator's commands,
// over a System compiled from a small model written here. The written results are
// made by hand (the engine is not called) and compared with texts derived by hand;
// the readers are checked field by field, and a refused request must be consumed up
// to the closing brace of its arguments.
#include "server/concrete_commands.h"

#include "compiler/model_test_util.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "server/json_reader.h"
#include "server/network_test_util.h"
#include "server/protocol_errors.h"
#include "simulation/enabled_intervals.h"
#include "simulation/horizon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using server_testing::interned;

// Clocks: "#t(0)" (reference), "#time", x. Variable n. S: A (x <= 10) -go!-> B
// (edge 0), B -> A resetting x (edge 1). R: A -go?-> B (edge 0), B -> A (edge 1).
const char* const broadcast_model = R"(
clock x;
broadcast chan go;
int[0,3] n = 1;
process S() {
    state A { x <= 10 }, B;
    init A;
    trans A -> B { sync go!; }, B -> A { assign x = 0; };
}
process R() {
    state A, B;
    init A;
    trans A -> B { sync go?; }, B -> A { };
}
system S, R;
)";

// Stands for a window that does not close or a delay without bound. The writers put it out as the
// bare word Infinity, and the request readers take the same word as a number.
constexpr double inf = std::numeric_limits<double>::infinity();

// Runs one reply writer on a fresh json_writer and answers the text it left in the writer's
// buffer. The stream only gives the writer a target; it is not read back.
std::string text_of(const std::function<void(json_writer&)>& write)
{
    std::ostringstream out;
    json_writer writer(out);
    // The writers under test leave the enclosing braces to their caller, so no brace has been
    // written here. The flag marks the next member as the first, which is why the expected texts
    // start at their key without a comma.
    writer.set_first_field(true);
    write(writer);
    return writer.pending();
}

// Compiles the model anew for each test, so a test may change its states freely. Process 0 is S
// and process 1 is R, in the order of the model's system line; edges and locations are addressed
// by these indices.
class ConcreteCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = model_testing::load(broadcast_model);
        // A fatal failure in SetUp keeps the test body from running, so the bodies may use system
        // without testing it.
        ASSERT_TRUE(model);
        // The model keeps the System; the fixture's system pointer is only borrowed from it.
        model->system = model->compiler->compileSystem(0);
        system = model->system.get();
        for (const auto& process : system->processes)
            process->analyse(*system, false);
    }

    // The edge by the same pair of numbers that a request gives as "procnum" and "eid": edge(1, 0)
    // is R's receiving edge.
    Edge* edge(size_t process, int32_t number) { return server_testing::numbered_edge(*system, process, number); }
    // S in A with x = #time = 2.5: the invariant x <= 10 leaves 7.5, not strict.
    std::unique_ptr<ConcreteState> state_at_2_5()
    {
        auto state = ConcreteState::makeInitial(*system);
        // Index 0, the reference clock, keeps its initial value. #time (1) and x (2) advance
        // together, as they would after 2.5 time units without a reset.
        state->clockValues()[1] = 2.5;
        state->clockValues()[2] = 2.5;
        return state;
    }

    // Owns the System, and with it the processes whose locations and edges the tests point to; it
    // must outlive every use of system.
    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
};

// The state_at_2_5 helper sets nothing but clocks, so "lim" has to follow from S's location and x:
// 10 - 2.5 = 7.5. The locations [0,0] and n = 1 are those of the initial state.
const std::string state_2_5 =
    R"({"locs":[0,0],"vars":[1],"fpvars":[],"clocks":[0.000000000000000000e+00,2.500000000000000000e+00,)"
    R"(2.500000000000000000e+00],"lim":{"max":7.500000000000000000e+00,"strict":false}})";
// One entry per edge, in the client's transition form. The sender alone is a full transition here,
// because a broadcast does not need a receiver.
const std::string send_alone = R"([{"parts":[{"procnum":0,"eid":0,"sel_vals":[]}]}])";
// The sender comes before the receiver; the tests expect this order to be kept both when writing
// and when reading.
const std::string send_and_receive =
    R"([{"parts":[{"procnum":0,"eid":0,"sel_vals":[]}]},{"parts":[{"procnum":1,"eid":0,"sel_vals":[]}]}])";

// ---- writers ------------------------------------------------------------------------

TEST_F(ConcreteCommands, WindowListsItsEdgesAndEveryRange)
{
    // A point window, a window ending just below 3 (18 digits show the neighbouring
    // double 3 - 2^-51) and one that never closes.
    EnabledTransition window{interned({edge(0, 0)}), {{0, 0}, {1, std::nextafter(3.0, 0.0)}, {7.5, inf}}};
    // The ranges must come out in the order given and with their exact bounds. Between 2 and 4
    // neighbouring doubles lie 2^-51, about 4.44e-16, apart, so the bound below 3 shows as
    // 2.999999999999999556; fewer digits would round it to 3 and hide the open end.
    EXPECT_EQ(text_of([&](json_writer& w) { write_transition_window(w, window); }),
              R"("edges":)" + send_alone +
                  R"(,"ranges":[{"start":0.000000000000000000e+00,"finish":0.000000000000000000e+00},)"
                  R"({"start":1.000000000000000000e+00,"finish":2.999999999999999556e+00},)"
                  R"({"start":7.500000000000000000e+00,"finish":Infinity}])");
}

// Uses a result filled by hand, so a failure here points at the writer and not at the simulation.
TEST_F(ConcreteCommands, StepResultHoldsStateWindowsMaxDelayAndGanttInThisOrder)
{
    const auto state = state_at_2_5();
    EnabledIntervals result;
    // The result only borrows the state, which must live until the text is written; a null pointer
    // would raise Bug in the writer.
    result.state = state.get();
    // The upper bound is the double just above 5, that is 5 + 2^-50, printed as
    // 5.000000000000000888.
    result.transitions.push_back({interned({edge(0, 0), edge(1, 0)}), {{1, std::nextafter(5.0, 10.0)}}});
    // Just below 1 the doubles are 2^-53 apart, so this bound prints as 9.999999999999998890e-01.
    result.transitions.push_back({interned({edge(0, 0)}), {{0, std::nextafter(1.0, 0.0)}}});
    // Written as it stands in the result; the writer does not compute it from the state's own
    // limit, which happens to be 7.5 as well.
    result.maxDelay = 7.5;
    result.gantt = {{0, 1}, {2, -4}, {2, 0}};  // one row may give several pairs
    EXPECT_EQ(text_of([&](json_writer& w) { write_concrete_step_result(w, result); }),
              R"("state":)" + state_2_5 + R"(,"transitions":[{"edges":)" + send_and_receive +
                  R"(,"ranges":[{"start":1.000000000000000000e+00,"finish":5.000000000000000888e+00}]},)"
                  R"({"edges":)" + send_alone +
                  R"(,"ranges":[{"start":0.000000000000000000e+00,"finish":9.999999999999998890e-01}]}],)"
                  R"("maxDelay":7.500000000000000000e+00,)"
                  R"("gantt":[{"id":0,"value":1},{"id":2,"value":-4},{"id":2,"value":0}])");
}

TEST_F(ConcreteCommands, StepResultWithoutTransitionsAndUnboundedDelay)
{
    // S in B: no invariant bounds the delay.
    auto state = state_at_2_5();
    // Only the location of S changes; the clocks stay at 2.5. Location 1 is B, the second one
    // declared.
    state->setLocation(0, system->processes[0]->getLocation(1));
    EnabledIntervals result;
    result.state = state.get();
    result.maxDelay = inf;
    // The two unbounded values have different forms: the state's limit is the largest finite
    // double with "strict" true, while maxDelay is written as Infinity. Empty lists still appear
    // as [] and are not left out.
    EXPECT_EQ(text_of([&](json_writer& w) { write_concrete_step_result(w, result); }),
              R"("state":{"locs":[1,0],"vars":[1],"fpvars":[],"clocks":[0.000000000000000000e+00,)"
              R"(2.500000000000000000e+00,2.500000000000000000e+00],)"
              R"("lim":{"max":1.797693134862315708e+308,"strict":true}},)"
              R"("transitions":[],"maxDelay":Infinity,"gantt":[])");
}

TEST_F(ConcreteCommands, HorizonSeriesAreWrittenInOrderWithTheirPoints)
{
    HorizonResult result;
    // The trajectories are filled before the series, because each series holds a pointer into
    // them; changing these containers afterwards could leave the pointers dangling. The first
    // clock stays at 0 from time 0 to 5, the second runs from 2 to 7.
    result.clocks = {{{0, 0}, {5, 0}}, {{2, 2}, {7, 7}}};
    result.integers = {{{2, 1}}};
    // One trajectory without points: its series must still be written, with an empty "points"
    // array.
    result.doubles = {{}};
    result.series.push_back({"#t(0)", "pl", "red", &result.clocks[0]});
    result.series.push_back({"#time", "pl", "red", &result.clocks[1]});
    result.series.push_back({"n", "pl", "red", &result.integers[0]});
    result.series.push_back({"d", "pl", "red", &result.doubles[0]});
    // The writer puts out a bare array without a key, so the text starts at the bracket. The
    // integer value 1 appears in the same floating-point form as the clock values.
    EXPECT_EQ(text_of([&](json_writer& w) { write_horizon_series(w, result); }),
              R"j([{"title":"#t(0)","type":"pl","color":"red","points":[)j"
              R"({"x":0.000000000000000000e+00,"y":0.000000000000000000e+00},)"
              R"({"x":5.000000000000000000e+00,"y":0.000000000000000000e+00}]},)"
              R"({"title":"#time","type":"pl","color":"red","points":[)"
              R"({"x":2.000000000000000000e+00,"y":2.000000000000000000e+00},)"
              R"({"x":7.000000000000000000e+00,"y":7.000000000000000000e+00}]},)"
              R"({"title":"n","type":"pl","color":"red","points":[)"
              R"({"x":2.000000000000000000e+00,"y":1.000000000000000000e+00}]},)"
              R"({"title":"d","type":"pl","color":"red","points":[]}])");

    // Without series the reply is an empty array.
    const HorizonResult none;
    EXPECT_EQ(text_of([&](json_writer& w) { write_horizon_series(w, none); }), "[]");
}

// ---- readers ------------------------------------------------------------------------

// The state member of the requests: S in B, x = 1.5, #time = 4, n = 2.
const std::string state_member =
    R"("state":{"locs":[1,0],"vars":[2],"fpvars":[],"clocks":[0,4,1.5],"lim":{"max":0,"strict":false}})";

// Runs read over the text followed by the marker NEXT; answers the error text (""
// when read). Whether read or refused, the input must be consumed exactly up to the
// marker: a refused request leaves nothing of its arguments behind.
std::string read_text(const std::string& text, const std::function<void(json_reader&)>& read)
{
    // The marker directly follows the arguments, so one character read too many or too few shows
    // up in what is left.
    std::istringstream in(text + "NEXT");
    json_reader reader(in);
    reader.set_first_field(true);
    std::string error;
    try {
        read(reader);
    } catch (const json_reader::ParseError& e) {
        return "parse: " + e.message();  // malformed input: the reader stops where it is
    } catch (const std::logic_error& e) {
        // A refusal does not return here: it goes on to the marker check below, just as a
        // successful read does.
        error = e.what();
    }
    // Taken from the stream itself, not through the reader, so this also shows that the reader
    // held back no input beyond the arguments.
    const std::string rest(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(rest, "NEXT") << "input not consumed up to the end of the arguments";
    return error;
}

// The members of the step request (the "{" of the arguments already read), then "}".
std::string read_step(const std::string& members, concrete_step_request& request)
{
    // On success the closing brace is taken by expect. On a refusal the request reader has already
    // skipped past that brace before throwing, and expect is not reached. Both ways end exactly at
    // the marker.
    return read_text(members + "}", [&](json_reader& r) {
        read_concrete_step_request(r, request);
        r.expect('}');
    });
}

TEST_F(ConcreteCommands, StepRequestReadsEveryMember)
{
    concrete_step_request request(system);
    // Each expected number differs from the default of its field (delay -1, interval 10), so a
    // member that was not stored would be noticed. The "lim" of state_member gives 0 although B
    // has no invariant; the request is read all the same.
    ASSERT_EQ(read_step(state_member + R"(,"delay":0.5,"edges":)" +
                            R"([{"parts":[{"procnum":0,"eid":1,"sel_vals":[]}]}],"interval":Infinity)",
                        request),
              "");
    // Compares addresses: the indices in "locs" must have become the System's own location
    // objects.
    EXPECT_EQ(request.state.getLocation(0), system->processes[0]->getLocation(1));
    EXPECT_EQ(request.state.getLocation(1), system->processes[1]->getLocation(0));
    EXPECT_EQ(request.state.clockValues()[1], 4.0);
    EXPECT_EQ(request.state.clockValues()[2], 1.5);
    EXPECT_EQ(request.delay, 0.5);
    EXPECT_TRUE(request.transition == interned({edge(0, 1)}));
    EXPECT_EQ(request.interval, inf);

    // No edges: the empty transition (the terminating null alone).
    concrete_step_request none(system);
    ASSERT_EQ(read_step(state_member + R"(,"delay":0,"edges":[],"interval":3)", none), "");
    EXPECT_TRUE(none.transition == Transition::empty());
    EXPECT_EQ(none.interval, 3.0);

    // A synchronisation: the entries in the client's order.
    concrete_step_request sync(system);
    // S stands in B, while its edge 0 leaves A. The request is read without complaint, since the
    // reader looks edges up by number and does not ask whether they are enabled.
    ASSERT_EQ(read_step(state_member + R"(,"delay":0,"edges":)" + send_and_receive + R"(,"interval":3)", sync), "");
    EXPECT_TRUE(sync.transition == interned({edge(0, 0), edge(1, 0)}));
}

// One request that must fail, with the exact text that read_text answers for it; a "parse: "
// prefix marks malformed input, other texts are refusals.
struct RefusedStep
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::string members;
    std::string error;
    // Found by GoogleTest through the argument's type; failures then show the case's name instead
    // of a raw dump of the object.
    friend void PrintTo(const RefusedStep& c, std::ostream* os) { *os << c.name; }
};

class RefusedStepRequests : public ConcreteCommands, public ::testing::WithParamInterface<RefusedStep>
{};

TEST_P(RefusedStepRequests, AreReadToTheEndOfTheArguments)
{
    concrete_step_request request(system);
    // The marker check inside read_text applies here too, so a refused case passes only when its
    // arguments were consumed to their end. Malformed cases return before that check.
    EXPECT_EQ(read_step(GetParam().members, request), GetParam().error);
}

// Builds the members in the order the reader demands. The state is passed with its key, the edges
// as the bare array.
std::string step_with(const std::string& state, const std::string& edges)
{
    return state + R"(,"delay":1,"edges":)" + edges + R"(,"interval":10)";
}
// Pairs the edges with a state that fits the System, so a refusal can only come from the edges.
std::string step_with_edges(const std::string& edges) { return step_with(state_member, edges); }

// Shared by the different edge faults, so the text alone does not tell which check refused the
// request.
const std::string invalid_edge = "Invalid edge received";

// The numbers sit just outside the model: two clock values where it has three, location 2 where S
// has 0 and 1, process 2 of two. An empty "parts" array is refused while both its entry and the
// arguments are open, so two skips are needed: the first ends the entry's object, the second
// passes over "interval" and the arguments' brace. With one skip, the rest of the request would
// stand before the marker.
INSTANTIATE_TEST_SUITE_P(
    ConcreteCommands, RefusedStepRequests,
    ::testing::Values(
        RefusedStep{"WrongClockCount",
                    step_with(R"("state":{"locs":[1,0],"vars":[2],"fpvars":[],"clocks":[0,4],)"
                              R"("lim":{"max":0,"strict":false}})",
                              "[]"),
                    "Wrong number of clock values"},
        RefusedStep{"LocationOutsideItsProcess",
                    step_with(R"("state":{"locs":[2,0],"vars":[2],"fpvars":[],"clocks":[0,4,1.5],)"
                              R"("lim":{"max":0,"strict":false}})",
                              "[]"),
                    "$State_inconsistent_with_current_system"},
        RefusedStep{"EmptyParts", step_with_edges(R"([{"parts":[]}])"), invalid_edge},
        RefusedStep{"EmptyPartsAfterAGoodEntry",
                    step_with_edges(R"([{"parts":[{"procnum":0,"eid":0,"sel_vals":[]}]},{"parts":[]}])"),
                    invalid_edge},
        RefusedStep{"ProcessBeyondTheSystem",
                    step_with_edges(R"([{"parts":[{"procnum":2,"eid":0,"sel_vals":[]}]}])"), invalid_edge},
        RefusedStep{"NegativeProcess",
                    step_with_edges(R"([{"parts":[{"procnum":-1,"eid":0,"sel_vals":[]}]}])"), invalid_edge},
        RefusedStep{"HugeProcess",
                    step_with_edges(R"([{"parts":[{"procnum":2147483647,"eid":0,"sel_vals":[]}]}])"),
                    invalid_edge},
        RefusedStep{"UnknownEdge", step_with_edges(R"([{"parts":[{"procnum":0,"eid":5,"sel_vals":[]}]}])"),
                    invalid_edge},
        RefusedStep{"SelectValueTheEdgeHasNot",
                    step_with_edges(R"([{"parts":[{"procnum":0,"eid":0,"sel_vals":[1]}]}])"), invalid_edge},
        RefusedStep{"TwoEdgesOfOneProcess",
                    step_with_edges(R"([{"parts":[{"procnum":0,"eid":0,"sel_vals":[]}]},)"
                                    R"({"parts":[{"procnum":0,"eid":1,"sel_vals":[]}]}])"),
                    invalid_edge},
        // Malformed input stops the reader where it is (nothing is skipped).
        RefusedStep{"MembersOutOfOrder", R"("delay":1,)" + state_member,
                    R"(parse: Field name "state" expected, "delay" found.)"},
        RefusedStep{"IntervalNotANumber", state_member + R"(,"delay":1,"edges":[],"interval":"10")",
                    "parse: Expected number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConcreteCommands, RandomStepRequestReadsItsMembersInOrder)
{
    random_step_request request(system);
    // Unlike the step request, this reader takes the field name and both braces itself, so the
    // text holds them and no expect follows.
    ASSERT_EQ(read_text(R"("args":{)" + state_member + R"(,"semantics":2,"horizon":2.5})",
                           [&](json_reader& r) { read_random_step_request_field(r, "args", request); }),
              "");
    EXPECT_EQ(request.state.getLocation(0), system->processes[0]->getLocation(1));
    EXPECT_EQ(request.state.clockValues()[2], 1.5);
    EXPECT_EQ(request.semantics, 2);  // refused by the step, not by the reader
    EXPECT_EQ(request.horizon, 2.5);

    random_step_request swapped(system);
    // A wrong order is malformed input, not a refusal: it is reported at the first name that
    // differs, and the marker is not checked.
    EXPECT_EQ(read_text(R"("args":{)" + state_member + R"(,"horizon":2.5,"semantics":1})",
                           [&](json_reader& r) { read_random_step_request_field(r, "args", swapped); }),
              R"(parse: Field name "semantics" expected, "horizon" found.)");

    random_step_request refused(system);
    // The variable n has no value here, so the state is refused; "semantics" and "horizon" must
    // still be skipped along with the closing brace.
    EXPECT_EQ(read_text(R"("args":{"state":{"locs":[1,0],"vars":[],"fpvars":[],"clocks":[0,4,1.5],)"
                           R"("lim":{"max":0,"strict":false}},"semantics":0,"horizon":1})",
                           [&](json_reader& r) { read_random_step_request_field(r, "args", refused); }),
              "Wrong number of state variable values");
}

TEST_F(ConcreteCommands, HorizonRequestReadsItsMembersInOrder)
{
    horizon_request request(system);
    ASSERT_EQ(read_text(R"("args":{)" + state_member + R"(,"horizon":Infinity})",
                           [&](json_reader& r) { read_horizon_request_field(r, "args", request); }),
              "");
    EXPECT_EQ(request.state.clockValues()[1], 4.0);
    EXPECT_EQ(request.horizon, inf);  // refused by the engine, not by the reader

    horizon_request refused(system);
    // One location for two processes is refused inside "state", and the "horizon" after it must be
    // skipped.
    EXPECT_EQ(read_text(R"("args":{"state":{"locs":[1],"vars":[2],"fpvars":[],"clocks":[0,4,1.5],)"
                           R"("lim":{"max":0,"strict":false}},"horizon":1})",
                           [&](json_reader& r) { read_horizon_request_field(r, "args", refused); }),
              "Wrong number of process locations");
}
}  // namespace
