#pragma once
// Hand-built small Systems for the tests of the run-time model, made without
// the model compiler: processes with named locations, channels, a few
// variables and edges whose guards and synchronisations are run-time
// expressions (constants, variables, negations).
//
// SystemBuilder::finish stands in for the per-process preparation the engine
// runs before a search: it moves the pending edges into the edge lists, sets
// each edge's process, fills the outgoing and incoming lists and the urgent
// channel sets and edge lists of the locations (from the edges' sync values).

#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/expr/expression_visitor.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/discrete_state.h"
#include "model/state/evaluation_context.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace test_systems {

/** A trivial expression that fails like model code dividing by zero. */
class FailingExpression : public TrivialExpression
{
public:
    void accept(::ExpressionVisitor&) override {}
    int32_t evaluate(EvaluationContext&) override
    {
        throw CannotEvaluateExpression("Division by zero", QOVA::position_t::unknown(), "ctx", 7);
    }
    std::ostream& print(std::ostream& out) const override { return out << "1/0"; }
};

/** A trivial expression that counts its evaluations and answers a fixed value. */
class CountingExpression : public TrivialExpression
{
public:
    explicit CountingExpression(int32_t value): value(value) {}
    void accept(::ExpressionVisitor&) override {}
    int32_t evaluate(EvaluationContext&) override
    {
        ++evaluations;
        return value;
    }
    std::ostream& print(std::ostream& out) const override { return out << "count(" << value << ")"; }

    int32_t value;
    int evaluations = 0;
};

inline std::shared_ptr<Expression> constant(int32_t v) { return std::make_shared<Constant>(v); }

/** Location flags for SystemBuilder::addProcess. */
enum class Kind { normal, urgent, committed };

struct LocationShape
{
    std::string name;
    Kind kind = Kind::normal;
};

class SystemBuilder
{
public:
    std::shared_ptr<System> system = std::make_shared<System>();

    /** Adds a static process with its locations (the first is initial) and
     * registers a location variable per location. */
    Process& addProcess(const std::string& name, std::initializer_list<LocationShape> shapes, bool dynamic = false)
    {
        auto process = std::make_shared<Process>(name, name, std::vector<Process::Argument>{}, dynamic ? -1 : 0,
                                                 shapes.size());
        const auto index = static_cast<uint32_t>(system->processCount());
        int32_t local = 0;
        for (const LocationShape& wanted : shapes) {
            Location* l = system->locations.add(index, local, wanted.name, QOVA::position_t::unknown(),
                                                wanted.kind == Kind::committed, wanted.kind == Kind::urgent, dynamic);
            l->setInvariant(constant(1), QOVA::expression_t());
            process->setLocation(static_cast<size_t>(local), l);
            ++local;
        }
        process->initialLocation = process->locations.front();
        Process& result = *process;
        system->addProcess(process, dynamic);
        for (Location* l : result.locations)
            system->addLocationVariable(result.index, l, dynamic);
        return result;
    }

    /** Adds an edge from local location `from` to `to` with the given guard
     * (null: the constant 1) and sync value (0: none), and one identity. */
    std::shared_ptr<Edge> addEdge(Process& process, int32_t from, int32_t to, std::shared_ptr<Expression> guard,
                                  int32_t syncValue, int32_t edgeNumber = 0, std::vector<int32_t> select = {})
    {
        auto edge = std::make_shared<Edge>();
        edge->source = process.locations[static_cast<size_t>(from)];
        edge->target = process.locations[static_cast<size_t>(to)];
        edge->setGuard(guard ? std::move(guard) : constant(1), constant(1), QOVA::expression_t());
        IntervalSet values;
        if (syncValue != 0)
            values.insert(syncValue);
        edge->setSync(constant(syncValue), values, QOVA::expression_t::createConstant(syncValue));
        edge->identities.push_back(Edge::Identity{edgeNumber, std::move(select)});
        process.pendingEdges.push_back(edge);
        return edge;
    }

    /** The preparation described in the file comment, for every process. */
    void finish()
    {
        for (size_t p = 0; p < system->processCount(); ++p) {
            Process& process = *system->processAt(p);
            for (Location* l : process.locations)
                l->resizeUrgentChannelSets(*system);
            for (auto& edge : process.pendingEdges) {
                edge->setProcess(&process);
                process.outgoing[static_cast<size_t>(edge->source->localIndex)].push_back(edge);
                process.incoming[static_cast<size_t>(edge->target->localIndex)].push_back(edge);
                for (const auto& interval : edge->syncValues)
                    for (int64_t v = interval.lo; v <= interval.hi; ++v) {
                        const auto& channel = system->channelById(static_cast<int32_t>(std::llabs(v)));
                        const size_t c = static_cast<size_t>(channel.id - 1);
                        if (!channel.urgent)
                            continue;
                        if (channel.broadcast) {
                            if (v > 0)
                                edge->source->addUrgentBroadcastSend(edge);
                        } else {
                            if (v > 0)
                                edge->source->addUrgentSend(c);
                            else
                                edge->source->addUrgentReceive(c);
                            if (edge->source->urgentBinarySyncs.empty() ||
                                edge->source->urgentBinarySyncs.back() != edge)
                                edge->source->addUrgentBinarySync(edge);
                        }
                    }
                edge->source->syncValues.unite(edge->syncValues);
                edge->placeInProcess = static_cast<int32_t>(process.edges.size());
                process.edges.push_back(edge);
            }
            process.pendingEdges.clear();
        }
    }
};

/** Two processes P (A, B urgent, C committed) and Q (X, Y), channels a (id 1,
 * binary), u (id 2, urgent binary) and b (id 3, urgent broadcast), integer x
 * in [0, 3], integer y in [-5, 5] (initial 1), meta m, double d.
 * Edges: P: A->B on a!, A->C on u! guarded by x, B->A; Q: X->Y on a?, X->Y
 * on u? guarded by !y (y == 0), Y->X on b!. */
struct TwoProcessSystem
{
    SystemBuilder builder;
    System& system = *builder.system;
    std::shared_ptr<Variable> x, y, m, d;
    Process* p = nullptr;
    Process* q = nullptr;
    std::shared_ptr<Edge> pSendA, pSendU, pBack, qReceiveA, qReceiveU, qBroadcast;

    TwoProcessSystem()
    {
        system.addChannel(false, false, "a");
        system.addChannel(true, false, "u");
        system.addChannel(true, true, "b");
        x = system.addIntVariable("x", 0, 3, 0, false);
        y = system.addIntVariable("y", -5, 5, 1, false);
        m = system.addMetaVariable("m", 0, 10, 0);
        d = system.addFPVariable("d", false, 0.5);
        p = &builder.addProcess("P", {{"A"}, {"B", Kind::urgent}, {"C", Kind::committed}});
        q = &builder.addProcess("Q", {{"X"}, {"Y"}});
        pSendA = builder.addEdge(*p, 0, 1, nullptr, +1, 0);
        pSendU = builder.addEdge(*p, 0, 2, x, +2, 1);
        pBack = builder.addEdge(*p, 1, 0, nullptr, 0, 2);
        qReceiveA = builder.addEdge(*q, 0, 1, nullptr, -1, 0);
        qReceiveU = builder.addEdge(*q, 0, 1, std::make_shared<NotExpression>(y), -2, 1);
        qBroadcast = builder.addEdge(*q, 1, 0, nullptr, +3, 2);
        builder.finish();
    }

    /** A state in the initial locations with every variable at its initial value. */
    DiscreteState initialState()
    {
        DiscreteState s(&system);
        s.setLocation(0, p->initialLocation);
        s.setLocation(1, q->initialLocation);
        EvaluationContext context(&s, nullptr);
        for (Variable* v : system.stateVariables)
            if (v->getKind() != Variable::kFP)
                v->setValue(context, v->getInitial());
        return s;
    }
};

} // namespace test_systems
