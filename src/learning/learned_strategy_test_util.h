#pragma once
// Helpers of the learned-strategy tests (test header only): the light filter and
// key helpers, and a fixture that compiles a model and finds its edges and
// variables by name.

#include "learning/filter_test_util.h"
#include "learning/learning_strategy.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "simulation/run_test_util.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace learning_testing {

/** A positive count from the environment variable `name`, else `fallback` (a generated test's
 * size, set larger by hand). */
inline size_t countFromEnvironment(const char* name, size_t fallback)
{
    if (const char* text = std::getenv(name)) {
        const long n = std::strtol(text, nullptr, 10);
        if (n > 0)
            return static_cast<size_t>(n);
    }
    return fallback;
}

/** The text of a one-process model P: the declarations, then P's locations, branch points,
 * initial location and edges (each edge written whole, e.g. "A -> B { guard x >= 1; }"), and
 * the locations among them that are urgent. */
inline std::string processModelText(const std::string& declarations, const std::vector<std::string>& locations,
                                    const std::vector<std::string>& branchPoints, const std::string& initial,
                                    const std::vector<std::string>& edges, const std::vector<std::string>& urgent = {})
{
    std::ostringstream text;
    text << declarations << "process P() {\n    state ";
    for (size_t i = 0; i < locations.size(); ++i)
        text << (i ? ", " : "") << locations[i];
    text << ";\n";
    if (!branchPoints.empty()) {
        text << "    branchpoint ";
        for (size_t i = 0; i < branchPoints.size(); ++i)
            text << (i ? ", " : "") << branchPoints[i];
        text << ";\n";
    }
    if (!urgent.empty()) {
        text << "    urgent ";
        for (size_t i = 0; i < urgent.size(); ++i)
            text << (i ? ", " : "") << urgent[i];
        text << ";\n";
    }
    text << "    init " << initial << ";\n    trans ";
    for (size_t i = 0; i < edges.size(); ++i)
        text << (i ? ",\n          " : "") << edges[i];
    text << ";\n}\nsystem P;\n";
    return text.str();
}

/** A compiled model with look-ups by name. */
class ModelFixture : public ::testing::Test
{
protected:
    void load(const std::string& text)
    {
        model = sim_testing::loadSystem(text);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
    }

    /** The first edge of the process between the two locations. */
    Edge* edge(const std::string& process, const std::string& from, const std::string& to) const
    {
        for (size_t i = 0; i < system->processCount(); ++i) {
            Process* p = system->processAt(i);
            if (p->name != process)
                continue;
            for (const auto& e : p->edges)
                if (e->source->name == from && e->target->name == to)
                    return e.get();
        }
        ADD_FAILURE() << "no edge " << process << "." << from << "->" << to;
        return nullptr;
    }

    std::shared_ptr<Expression> variable(const std::string& name) const
    {
        const auto& v = system->findVariable(name);
        EXPECT_TRUE(v) << name;
        return v;
    }

    /** The interned transition of one edge. */
    static Transition single(Edge* e)
    {
        Edge* edges[2] = {e, nullptr};
        return Transition::intern(edges);
    }

    /** A strategy of the method over the named state and point variables. */
    std::shared_ptr<AbstractLearningStrategy> make(int method, bool minimise, const std::vector<std::string>& state,
                                                   const std::vector<std::string>& point)
    {
        auto s = makeLearningStrategy(system, nullptr, method, minimise, point.empty());
        EXPECT_TRUE(s) << method;
        if (!s)
            return s;
        AbstractLearningStrategy::Expressions stateExpressions, pointExpressions;
        for (const auto& n : state)
            stateExpressions.push_back(variable(n));
        for (const auto& n : point)
            pointExpressions.push_back(variable(n));
        s->setStateVariables(stateExpressions, state);
        s->setPointVariables(pointExpressions, point);
        return s;
    }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
};

}  // namespace learning_testing
