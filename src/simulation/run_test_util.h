#pragma once
// Test helpers of the run loop, the dynamics and the value horizon (test
// header only): a model text compiled the way the model checker compiles it
// (twice, so that hybrid clocks are numbered after the normal ones, then
// initialised), and small look-ups by name.

#include "compiler/model_test_util.h"
#include "model/expr/variable.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "simulation/statistical_parameters.h"
#include "simulation/trace_generator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace sim_testing {

/** Compiles the model text (or the XML document, a text that starts with "<nta>") as the
 * model checker does; null (with a test failure) when the text does not load. */
inline std::unique_ptr<model_testing::Model> loadSystem(const std::string& text)
{
    auto model = text.rfind("<nta>", 0) == 0 ? model_testing::loadXMLModel(text) : model_testing::load(text);
    if (!model)
        return nullptr;
    std::shared_ptr<System> first = model->compiler->compileSystem(0);
    const auto hint = static_cast<int64_t>(first->clocks.size() + first->hybridClocks.size());
    first.reset();
    model->system = model->compiler->compileSystem(hint);
    model->system->initialise();
    return model;
}

/** The clock index of the clock of that (qualified) name. */
inline size_t clockOf(const System& system, const std::string& name)
{
    const auto& v = system.findVariable(name);
    EXPECT_TRUE(v) << name;
    auto* clock = dynamic_cast<ClockVariable*>(v.get());
    EXPECT_NE(clock, nullptr) << name;
    return clock != nullptr ? static_cast<size_t>(clock->getClockIndex()) : 0;
}

/** The index of the integer state variable of that name in the state's integer vector. */
inline size_t intSlotOf(const System& system, const std::string& name)
{
    const auto& v = system.findVariable(name);
    EXPECT_TRUE(v) << name;
    return v ? static_cast<size_t>(v->getStateIndex()) : 0;
}

/** A model loaded for runs: its System, its initial state and a trace generator over it with
 * the given parameters. `generator` stays null (with a test failure) when the text does not load. */
struct RunModel
{
    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    std::unique_ptr<ConcreteState> initial;
    StatisticalParameters params;
    std::unique_ptr<TraceGenerator> generator;

    explicit RunModel(const std::string& text, const StatisticalParameters& parameters = {})
        : params(parameters)
    {
        model = loadSystem(text);
        if (!model)
            return;
        system = model->system.get();
        initial = ConcreteState::makeInitial(*system);
        generator = std::make_unique<TraceGenerator>(*system, params);
    }
    bool ok() const { return generator != nullptr; }
};

}  // namespace sim_testing
