// The value text of supremum and infimum replies, from message texts written
// here with the values read off by hand; the JSON fields of statistical and
// error replies with and without plots and witness runs, compared with whole
// texts written out by hand.
#include "server/query_result.h"

#include "server/session_commands.h"

#include "compiler/model_test_util.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "simulation/concrete_trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
TEST(ValuePart, FromAfterTheColonToTheLineBreak)
{
    struct Case
    {
        const char* message;
        const char* part;
    };
    const Case cases[] = {
        {"sup: 5", "5"},
        {"sup:   5, 7", "5, 7"},
        {"no colon here", "no colon here"},
        {"sup{P.A}: x: 12\nmore", "x: 12"},
        {"values:\n4", ""},             // the line ends with the colon itself
        {"sup: 3 4:\nrest", "3 4"},     // a colon right before the line break is dropped
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(value_part(c.message), c.part);
    }
}

TEST(FormatValueList, NumbersInfinityAndTheTenthValue)
{
    struct Case
    {
        const char* text;
        const char* formatted;
        int count;
    };
    const Case cases[] = {
        {"5", "5", 1},
        {"2.5 -3", "2.5, -3", 2},
        // Integers (the values of the model and clock bounds) in full; other numbers with
        // six significant digits.
        {"1234567", "1234567", 1},
        {"-2147483648 2147483647", "-2147483648, 2147483647", 2},
        {"1234567.5", "1.23457e+06", 1},
        {"0.1 -0", "0.1, 0", 2},
        {"x 4 y", "4", 1},                        // other words are dropped
        {"∞", "∞", 1},
        {"3 ∞, 4", "3, ∞, 4", 3},
        {"1 2 3 4 5 6 7 8 9", "1, 2, 3, 4, 5, 6, 7, 8, 9", 9},
        {"1 2 3 4 5 6 7 8 9 10 11", "1, 2, 3, 4, 5, 6, 7, 8, 9, …", 10},
        {"", "", 0},
        {"none", "", 0},
        {"???", "???", 1},                        // a clock no state of the condition reached
        {"0, ???", "0, ???", 2},
        {"???, ∞, 7", "???, ∞, 7", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [text, count] = format_value_list(c.text);
        EXPECT_EQ(text, c.formatted);
        EXPECT_EQ(count, c.count);
    }
}

std::string written(const query_result& result)
{
    std::ostringstream out;
    json_writer w(out);
    w.begin_object();
    write_query_result(w, result);
    w.end_object();
    return w.pending();
}

TEST(StatisticalReply, WithoutPlotsOrWitnessWritesAnEmptyArrayAndNull)
{
    statistical_result r;
    r.status = 0;
    r.message = "(72/72 runs) Pr(<> …) in [0.950056,1] (95% CI)";
    r.result = "≥ 0.950056 (95% CI)";
    EXPECT_EQ(written(query_result(std::move(r))),
              R"j({"status":"T","message":"(72/72 runs) Pr(<> …) in [0.950056,1] (95% CI)",)j"
              R"j("result":"≥ 0.950056 (95% CI)","stat":true,"plots":[],"trace":null})j");
}

TEST(StatisticalReply, EveryStatusIndexWritesItsLetter)
{
    const char* letters[] = {"T", "F", "M", "N", "E", "I"};
    for (int32_t status = 0; status < 6; ++status) {
        SCOPED_TRACE(status);
        statistical_result r;
        r.status = status;
        EXPECT_EQ(written(query_result(std::move(r))), std::string(R"({"status":")") + letters[status] +
                                                          R"(","message":"","result":"","stat":true,"plots":[],"trace":null})");
    }
}

TEST(StatisticalReply, PlotsAreObjectsSeparatedByCommas)
{
    // A simulations plot over a simulation that observed nothing writes no field: {}.
    statistical_result r;
    r.status = 1;
    auto nothing = std::make_shared<SimulationJob>();
    r.plots.emplace_back(simulations_plot{nothing, "time"});
    r.plots.emplace_back(simulations_plot{nothing, "steps"});
    EXPECT_EQ(written(query_result(std::move(r))),
              R"({"status":"F","message":"","result":"","stat":true,"plots":[{},{}],"trace":null})");
}

// A run of the model below: delay 0.5, edge A -> B (x = 0), then 1.5 time units in B
// and the end of the run (a last step with the empty transition).
class WitnessReply : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = model_testing::load(R"(
clock x;
process P() {
    state A, B;
    init A;
    trans A -> B { assign x = 0; };
}
system P;
)");
        ASSERT_TRUE(model);
        const auto first = model->compiler->compileSystem(0);
        model->system = model->compiler->compileSystem(static_cast<int64_t>(first->clockCount()));
        System& system = *model->system;
        for (const auto& process : system.processes)
            process->analyse(system, false);
        auto state = ConcreteState::makeInitial(system);
        auto run = std::make_unique<ConcreteTrace>(*state);
        const std::vector<double> rates;
        run->beforeDelay(*state, rates, 0.5);
        state->clockValues()[1] = 0.5;  // #time
        state->clockValues()[2] = 0.5;  // x
        run->afterDelay(*state, 0, 0.5);
        Edge* edge = system.processes[0]->edges.at(0).get();
        Edge* const transition[] = {edge, nullptr};
        run->onTransition(transition, *state);
        state->setLocation(0, system.processes[0]->getLocation(1));
        state->clockValues()[2] = 0;
        run->beforeDelay(*state, rates, 1.5);
        state->clockValues()[1] = 2.0;
        state->clockValues()[2] = 1.5;
        run->afterDelay(*state, -1, 1.5);
        run->onEnd(*state);
        witness = WitnessRun(run.release(), &ConcreteTrace::destroy);
    }

    static std::string clocks(const char* time, const char* x)
    {
        return std::string(R"("clocks":[0.000000000000000000e+00,)") + time + "," + x +
               R"(],"lim":{"max":1.797693134862315708e+308,"strict":true})";
    }
    std::string trace_object() const
    {
        const char* zero = "0.000000000000000000e+00";
        return std::string(R"({"veltratraceversion":"c1","init":{"locs":[0],"vars":[],"fpvars":[],)") +
               clocks(zero, zero) + R"(},"transitions":[{"delay":5.000000000000000000e-01,)" +
               R"("edges":[{"parts":[{"procnum":0,"eid":0,"sel_vals":[]}]}],"state":{"locs":[1],"vars":[],"fpvars":[],)" +
               clocks("5.000000000000000000e-01", zero) + R"(}},{"delay":1.500000000000000000e+00,"edges":[],)" +
               R"("state":{"locs":[1],"vars":[],"fpvars":[],)" + clocks("2.000000000000000000e+00", "1.500000000000000000e+00") +
               "}}]}";
    }

    std::unique_ptr<model_testing::Model> model;
    WitnessRun witness;
};

TEST_F(WitnessReply, StatisticalReplyCarriesTheRunAsItsTrace)
{
    statistical_result r;
    r.status = 0;
    r.witness = std::move(witness);
    EXPECT_EQ(written(query_result(std::move(r))),
              R"({"status":"T","message":"","result":"","stat":true,"plots":[],"trace":)" + trace_object() + "}");
}

TEST_F(WitnessReply, ErrorReplyWithARunIsStatisticalAndCarriesTheRun)
{
    error_result with_run;
    with_run.error = error_record::message_only("failed");
    with_run.witness = std::move(witness);
    const std::string record = R"({"path":"","begln":0,"begcol":0,"endln":0,"endcol":0,"msg":"failed","ctx":""})";
    EXPECT_EQ(written(query_result(std::move(with_run))),
              R"({"status":"E","error":)" + record + R"(,"stat":true,"trace":)" + trace_object() + "}");

    error_result without;
    without.error = error_record::message_only("failed");
    EXPECT_EQ(written(query_result(std::move(without))),
              R"({"status":"E","error":)" + record + R"(,"stat":false,"trace":null})");
}
}  // namespace
