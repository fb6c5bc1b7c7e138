#pragma once
// Test helpers of the reachability stages (test header only): a compiled model
// ready for the stages, goals compiled from query text, transitions named by
// their edges, zones of one clock written as intervals, and a pipeline sink
// that keeps what it receives.

#include "compiler/compiler_visitor.h"
#include "dbm/constraints.h"
#include "dbm/fed.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "model/state/transition.h"
#include "pipeline/pipeline.h"
#include "pipeline/stages/stages_test_util.h"
#include "qova/checking/model_loader.h"
#include "verifier/stages/trace_pair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace reach_testing {

using model_testing::Collector;
using model_testing::locationOf;

/** A compiled model with the helpers the tests need. */
struct TestModel
{
    explicit TestModel(const std::string& text): model(model_testing::loadModel(text))
    {
        EXPECT_TRUE(model && model->system) << text;
    }
    System& system() const { return *model->system; }

    /** A goal compiled from query text (a state formula over the model). */
    std::shared_ptr<Expression> goal(const std::string& text, const std::shared_ptr<Expression>& deadlock = nullptr)
    {
        QOVA::expression_t e = QOVA::parseExpression(text.c_str(), *model->document, true);
        EXPECT_FALSE(e.empty()) << text;
        EXPECT_FALSE(model->document->hasErrors()) << model_testing::firstError(*model->document);
        return model->compiler->compileConstraint(e, deadlock);
    }

    /** The edge of the process from `from` to `to` (the n-th such edge). */
    Edge* edge(const std::string& process, const std::string& from, const std::string& to, size_t n = 0)
    {
        Process* p = system().getProcess(process);
        EXPECT_NE(p, nullptr) << process;
        for (const auto& e : p->edges)
            if (e->source->name == from && e->target->name == to && n-- == 0)
                return e.get();
        ADD_FAILURE() << "no edge " << process << "." << from << "->" << to;
        return nullptr;
    }

    /** The interned transition of the edges (in the given order). */
    static Transition transition(std::vector<Edge*> edges)
    {
        edges.push_back(nullptr);
        return Transition::intern(edges.data());
    }

    uint32_t clock(const std::string& name) { return model_testing::clockIndex(system(), name); }

    /** A state at the locations with every clock equal, in [low, high] (high < 0: unbounded). */
    SymbolicState* stateAt(const std::vector<std::string>& locations, int32_t low, int32_t high)
    {
        SymbolicState* s = model_testing::stateAt(system(), locations, low, high < 0 ? low : high);
        if (high < 0)
            s->zone.up();
        return s;
    }

    std::unique_ptr<model_testing::Model> model;
};

/** One bound of an interval: the value and whether it is included. */
struct End
{
    int32_t value;
    bool closed;
};

/** The part of the zone where clock c lies in one of the intervals (an upper value below 0
 * means no upper bound). */
inline dbm::fed_t restrict(const dbm::fed_t& zone, uint32_t c, const std::vector<std::pair<End, End>>& parts)
{
    dbm::fed_t result(zone.getDimension());
    for (const auto& [low, high] : parts) {
        dbm::fed_t part = zone;
        part.constrain(0, c, low.closed ? dbm::boundLe(-low.value) : dbm::boundLt(-low.value));
        if (high.value >= 0)
            part.constrain(c, 0, high.closed ? dbm::boundLe(high.value) : dbm::boundLt(high.value));
        result.unionWith(part);
    }
    return result;
}

/** Equal federations (as sets of valuations). */
inline ::testing::AssertionResult sameZone(const dbm::fed_t& got, const dbm::fed_t& want, const SymbolicState& like)
{
    if (got.isIncludedIn(want) && want.isIncludedIn(got))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "zone " << model_testing::detail::zoneText(like, got) << " expected "
                                         << model_testing::detail::zoneText(like, want);
}

/** Records the setProperty calls it receives (a stop target). */
struct PropertyRecorder : public pipeline::Connectable
{
    struct Call
    {
        const char* key;
        void* value;
    };
    void setProperty(const char* key, void* value) override { calls.push_back({key, value}); }
    std::vector<Call> calls;
};

/** Keeps the traces (witnesses) it receives. */
struct TraceRecorder : public pipeline::Sink<trace_t>
{
    bool put(trace_t* item) override
    {
        traces.push_back(*item);
        return true;
    }
    std::vector<trace_t> traces;
};

} // namespace reach_testing
