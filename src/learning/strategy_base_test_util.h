#pragma once
// Test helpers of the learned-strategy base (test header only):
//
// - FixedValueStrategy: a learned strategy whose evaluate writes values set by
//   the test (by edge; null for waiting) and answers a set total weight, so the
//   shared decision rules can be exercised without a regressor;
// - UnderStub: an under-strategy with scripted goal and delay windows;
// - Net: a model text compiled, with concrete and symbolic states placed at
//   named locations and clock values, and candidate lists written as text.

#include "learning/abstract_learning_strategy.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/symbolic_state.h"
#include "simulation/run_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace strategy_base_testing {

/** One process P whose locations each show one situation of the candidate rules (Q idles
 * in q2, or offers a controllable move in q, or waits for a sender in q1):
 *   a: only an uncontrollable edge;        g: a clock guard x >= 10 and an uncontrollable edge;
 *   r: a controllable receiver;            h: invariant x <= 5, an edge and an uncontrollable one;
 *   t: as h without the invariant;         s: urgent send, plain send, uncontrollable edge;
 *   s2: plain send and uncontrollable;     k: committed, an edge and an uncontrollable one;
 *   z: a guard that divides by n = 0;      w: invariant x <= 5, an edge guarded by x >= 7. */
inline const char* actions_model = R"(
clock x;
urgent chan u;
chan c;
int n;
process P() {
    state a, g, r, h { x <= 5 }, t, s, s2, k, z, w { x <= 5 }, o, b, b1, b2, b3;
    commit k;
    init a;
    trans a -u-> b { },
          g -> b { guard x >= 10; }, g -u-> b { },
          r -> b { sync c?; },
          h -> b { }, h -u-> b { },
          t -> b { }, t -u-> b { },
          s -> b1 { sync u!; }, s -> b2 { sync c!; }, s -u-> b3 { },
          s2 -> b2 { sync c!; }, s2 -u-> b3 { },
          k -> b { }, k -u-> b { },
          z -> b { guard 1 / n > 0; },
          w -> b { guard x >= 7; },
          o -> b { }, o -> b1 { guard x >= 7; };
}
process Q() {
    state q, q1, q2;
    init q;
    trans q -> q1 { }, q -u-> q2 { }, q1 -> q { sync c?; }, q1 -> q { sync u?; };
}
system P, Q;
)";

class FixedValueStrategy : public AbstractLearningStrategy
{
public:
    FixedValueStrategy(const System* system, std::shared_ptr<StrategyInterface> under = nullptr,
                       bool minimise = false):
        AbstractLearningStrategy(system, std::move(under), minimise)
    {}

    bool restrictSuccessor(SymbolicState& /*state*/, Transition transition) override
    {
        restricted.push_back(transition);
        return allowSuccessor;
    }
    void swap(AbstractLearningStrategy& /*other*/) override {}
    void forget() override {}
    std::unique_ptr<AbstractLearningStrategy> copy() const override
    {
        return std::unique_ptr<AbstractLearningStrategy>(new FixedValueStrategy(*this));
    }
    void addSample(const StateKey&, const StateKey&, const double*, size_t, const double*, const uint64_t*, size_t,
                   double, double, uint64_t, uint64_t, const LearningOptions&, vostrel::action_span_t = {}) override
    {}
    void updateDistribution() override {}
    void updateDistribution(const StateKey&, FilterBase&) override {}
    void* at(const StateKey&) override { return nullptr; }
    uint64_t evaluations() const override { return ownCount; }
    double evaluate(ActionCandidates& candidates, ConcreteState& /*state*/, double /*horizon*/) override
    {
        ++evaluateCalls;
        for (ActionCandidate& c : candidates.list) {
            const auto v = values.find(c.edge);
            if (v != values.end())
                c.value = v->second;
            const auto s = samples.find(c.edge);
            if (s != samples.end())
                c.samples = s->second;
        }
        return totalWeight;
    }

    std::map<const Edge*, double> values;     ///< value by edge (null: waiting); others keep 1
    std::map<const Edge*, uint64_t> samples;  ///< samples by edge
    double totalWeight = std::numeric_limits<double>::quiet_NaN();
    bool allowSuccessor = true;
    std::vector<Transition> restricted;       ///< the transitions restrictSuccessor was asked about
    int evaluateCalls = 0;
    uint64_t ownCount = 0;                    ///< the count chooseAction compares with the threshold

protected:
    FixedValueStrategy(const FixedValueStrategy& other): AbstractLearningStrategy(other) {}
};

/** An under-strategy: reports the goal when told to; edges in `closed` have no window,
 * every other action the window [lower, +infinity). */
class UnderStub : public StrategyInterface
{
public:
    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool delayBounds(ConcreteState&, Edge* edge, double& lower, double& upper) override
    {
        for (const Edge* e : closed)
            if (e == edge)
                return false;
        lower = this->lower;
        upper = std::numeric_limits<double>::infinity();
        return true;
    }
    bool goalReached(ConcreteState&) override { return goal; }
    bool isZoneStable() const override { return true; }

    bool goal = false;
    double lower = 0;
    std::vector<const Edge*> closed;
};

/** A compiled model with states placed by hand. */
struct Net
{
    explicit Net(const std::string& text): model(sim_testing::loadSystem(text))
    {
        EXPECT_TRUE(model && model->system);
        if (model)
            system = model->system.get();
    }

    Location* location(const std::string& process, const std::string& name) const
    {
        Process* p = system->getProcess(process);
        EXPECT_NE(p, nullptr) << process;
        if (p != nullptr)
            for (Location* l : p->locations)
                if (l != nullptr && l->name == name)
                    return l;
        ADD_FAILURE() << process << "." << name;
        return nullptr;
    }

    /** The edge source -> target of the process (the first one when several). */
    Edge* edge(const std::string& process, const std::string& source, const std::string& target) const
    {
        Process* p = system->getProcess(process);
        EXPECT_NE(p, nullptr) << process;
        if (p != nullptr)
            for (const auto& e : p->edges)
                if (e->source->name == source && e->target->name == target)
                    return e.get();
        ADD_FAILURE() << process << "." << source << "->" << target;
        return nullptr;
    }

    size_t clock(const std::string& name) const { return sim_testing::clockOf(*system, name); }

    /** The initial concrete state moved to the locations (one per process, in order; empty
     * keeps the initial one) with every clock at `clockValue`. */
    std::unique_ptr<ConcreteState> concrete(const std::vector<std::string>& locations, double clockValue) const
    {
        auto state = ConcreteState::makeInitial(*system);
        place(*state, locations);
        for (size_t c = 1; c < state->getClockCount(); ++c)
            state->clockValues()[c] = clockValue;
        return state;
    }

    /** The initial symbolic state moved to the locations with every clock equal and in
     * [low, high]. Released by the caller. */
    SymbolicState* symbolic(const std::vector<std::string>& locations, int32_t low, int32_t high) const
    {
        SymbolicState* state = system->initialSymbolicState();
        place(*state, locations);
        state->zone.up();
        for (uint32_t c = 1; c < state->zone.getDimension(); ++c) {
            state->zone.constrain(0, c, dbm::boundLe(-low));
            state->zone.constrain(c, 0, dbm::boundLe(high));
        }
        return state;
    }

    void place(DiscreteState& state, const std::vector<std::string>& locations) const
    {
        for (size_t p = 0; p < locations.size(); ++p)
            if (!locations[p].empty())
                state.setLocation(p, location(system->processAt(p)->name, locations[p]));
    }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
};

/** The two federations hold the same valuations. */
inline bool sameZone(const dbm::fed_t& a, const dbm::fed_t& b) { return a.isIncludedIn(b) && b.isIncludedIn(a); }

/** "P.a->b" for an edge, "wait" for none. */
inline std::string actionText(const Edge* edge)
{
    return edge == nullptr ? "wait" : edge->process->name + "." + edge->source->name + "->" + edge->target->name;
}

/** The candidates as text, in order, joined by blanks. */
inline std::string candidatesText(const ActionCandidates& candidates)
{
    std::string text;
    for (const ActionCandidate& c : candidates.list)
        text += (text.empty() ? "" : " ") + actionText(c.edge);
    return text;
}

}  // namespace strategy_base_testing
