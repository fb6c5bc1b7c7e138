#pragma once
// Test helpers of the run generator: a model text compiled into a System with
// its initial concrete state, a seeded generator over it, lookups of processes,
// locations and edges by name, and a small run driver (delays, edge choice,
// transition collection, firing) that ends at a time bound.

#include "base/random_generator.h"
#include "compiler/model_test_util.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "simulation/statistical_parameters.h"
#include "simulation/trace_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace sim_testing {

/** A compiled model ready for runs. */
struct Loaded
{
    std::unique_ptr<model_testing::Model> model;
    std::unique_ptr<ConcreteState> initial;
    StatisticalParameters params;

    System& system() const { return *model->system; }
    explicit operator bool() const { return model && model->system && initial; }

    /** A generator over the model after setting the seed counter. */
    std::unique_ptr<TraceGenerator> generator(uint32_t seed) const
    {
        base::RandomGenerator::setSeed(seed);
        return std::make_unique<TraceGenerator>(*model->system, params);
    }

    Process& process(const std::string& name) const
    {
        Process* p = model->system->getProcess(name);
        if (p == nullptr)
            throw std::logic_error("no process " + name);
        return *p;
    }

    Location& location(const std::string& processName, const std::string& name) const
    {
        for (Location* l : process(processName).locations)
            if (l != nullptr && l->name == name)
                return *l;
        throw std::logic_error("no location " + processName + "." + name);
    }

    /** The k-th edge (in model order) from location `from` to location `to` of the process. */
    Edge& edge(const std::string& processName, const std::string& from, const std::string& to, size_t k = 0) const
    {
        for (const auto& e : process(processName).edges)
            if (e->source->name == from && e->target->name == to && k-- == 0)
                return *e;
        throw std::logic_error("no edge " + processName + "." + from + "->" + to);
    }
};

/** Compiles the model text and makes its initial state (construct functions run). */
inline Loaded load(const std::string& text)
{
    Loaded loaded;
    loaded.model = model_testing::compile(text);
    if (!loaded.model || !loaded.model->system)
        return loaded;
    // As the model checker does: a second compilation with the clock count of the first
    // numbers the hybrid clocks after the others.
    const System& first = *loaded.model->system;
    const auto hint = static_cast<int64_t>(first.clocks.size() + first.hybridClocks.size());
    loaded.model->system.reset();
    loaded.model->system = loaded.model->compiler->compileSystem(hint);
    loaded.model->system->initialise();
    loaded.initial = ConcreteState::makeInitial(*loaded.model->system);
    return loaded;
}

/** Clock index of the clock of that name. */
inline size_t clockIndex(const Loaded& m, const std::string& name)
{
    for (size_t i = 0; i < m.system().clockCount(); ++i) {
        ClockVariable* c = m.system().getClock(i);
        if (c->getName() == name)
            return static_cast<size_t>(c->getClockIndex());
    }
    throw std::logic_error("no clock " + name);
}

/** Value of the clock of that name in the state. */
inline double clockValue(const Loaded& m, const ConcreteState& state, const std::string& name)
{
    return state.clockValues()[clockIndex(m, name)];
}

inline void setClock(const Loaded& m, ConcreteState& state, const std::string& name, double value)
{
    state.clockValues()[clockIndex(m, name)] = value;
}

/** Runs the generator from its run state until the time bound. Before every transition
 * onTransition(time, transition) is called; the run ends when it answers false. Answers the
 * time reached. */
template <typename OnTransition>
double runUntil(TraceGenerator& g, ConcreteState& s, double bound, OnTransition&& onTransition)
{
    double time = 0.0;
    for (;;) {
        g.computeRates(s, g.rates);
        for (;;) {
            const TraceGenerator::Step step = g.nextDelay(s);
            const double d = std::min(step.delay, bound - time);
            if (d != 0.0)
                g.delay(s, d);
            time += d;
            if (time >= bound)
                return time;
            if ((!step.timeOnly && d == step.delay) || step.delay == 0.0)
                break;
        }
        Edge* lead = g.chooseEdge(s);
        Edge* const* transition = g.collectTransition(s, lead);
        if (!onTransition(time, transition))
            return time;
        ConcreteEvalContext context(&s);
        g.fire(s, context, transition);
    }
}

/** Prepares a new run of the generator from the model's initial state; answers its state. */
inline ConcreteState& startRun(TraceGenerator& g, const Loaded& m)
{
    g.resetRun();
    return g.resetRunState(*m.initial);
}

/** Number of edges of a null-terminated transition. */
inline size_t edgeCount(Edge* const* transition)
{
    size_t n = 0;
    while (transition[n] != nullptr)
        ++n;
    return n;
}

/** Five standard deviations of an estimated probability p over n runs. */
inline double fiveSigma(double p, size_t n) { return 5.0 * std::sqrt(p * (1.0 - p) / static_cast<double>(n)); }

}  // namespace sim_testing
