#pragma once
// Test helpers of the priority, sorting, broadcast and liveness stages: a
// model compiled from text, a collecting sink, readable transitions, states
// with a chosen zone, and the pool audit that shows every state released
// exactly once.
//
// Pool audit: the System recycles states through a stack of released states.
// The audit fills the pool with K fresh states first, so that a test never
// needs more; afterwards the pool must hold exactly those K states, each once
// (a state released twice shows up twice, a state never released is missing).

#include "compiler/model_test_util.h"
#include "dbm/fed.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace filter_testing {

/** A compiled model whose processes are analysed as before a search. */
struct Net
{
    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;

    explicit Net(const std::string& text): model(model_testing::compile(text))
    {
        if (model && model->system) {
            system = model->system.get();
            system->initialise();
        }
    }
    explicit operator bool() const noexcept { return system != nullptr; }

    Process& process(const std::string& name) const
    {
        for (const auto& p : system->processes)
            if (p->name == name)
                return *p;
        ADD_FAILURE() << "no process " << name;
        return *system->processes.front();
    }
    Location* location(const std::string& processName, const std::string& locationName) const
    {
        for (Location* l : process(processName).locations)
            if (l->name == locationName)
                return l;
        ADD_FAILURE() << "no location " << processName << "." << locationName;
        return nullptr;
    }
    /** The initial state (from the pool). */
    SymbolicState* initial() const { return system->initialSymbolicState(); }
    /** The clock index of a named clock. */
    int32_t clock(const std::string& name) const
    {
        return system->findVariable(name)->getValue(defaultEvaluationContext());
    }
};

/** "P.a->b" for an edge. */
inline std::string edgeName(const Edge* e)
{
    return e->process->name + "." + e->source->name + "->" + e->target->name;
}

/** The edges of a transition joined by " + ". */
inline std::string transitionName(Transition t)
{
    std::string text;
    for (const Edge* e : t)
        text += (text.empty() ? "" : " + ") + edgeName(e);
    return text;
}

/** Records every successor it receives and takes its state (kept until released). */
class Collector : public pipeline::Sink<Successor>
{
public:
    struct Item
    {
        std::string transition;                 ///< transitionName
        Transition interned;                    ///< the transition, interned
        std::shared_ptr<Expression> constraint; ///< as received
        SymbolicState* state;                   ///< as received; owned by the collector unless borrowed
    };

    /** With borrow set the states belong to someone else and are never released here. */
    explicit Collector(bool answer = true, bool borrow = false): answer(answer), borrow(borrow) {}
    ~Collector() override { releaseAll(); }

    bool put(Successor* item) override
    {
        if (item == nullptr) {
            ++nulls;
            return true;
        }
        items.push_back(Item{transitionName(item->transition), Transition::intern(item->transition.data()),
                             item->constraint, item->state});
        return answer;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& i : items)
            out.push_back(i.transition);
        return out;
    }
    void releaseAll()
    {
        if (!borrow)
            for (auto& i : items)
                i.state->release();
        items.clear();
    }

    std::vector<Item> items;
    int nulls = 0;
    bool answer;
    bool borrow;
};

/** See the file comment. */
class PoolAudit
{
public:
    explicit PoolAudit(System& system, size_t k = 64): system(system)
    {
        std::vector<SymbolicState*> fresh;
        for (size_t i = 0; i < k; ++i)
            fresh.push_back(system.newSymbolicState());
        for (SymbolicState* s : fresh)
            s->release();
        expected.insert(system.statePool.begin(), system.statePool.end());
    }
    /** Every state is back in the pool exactly once. */
    void check() const
    {
        std::multiset<SymbolicState*> pool(system.statePool.begin(), system.statePool.end());
        for (SymbolicState* s : pool)
            EXPECT_EQ(pool.count(s), 1u) << "a state was released more than once";
        EXPECT_EQ(pool.size(), expected.size()) << "states were not released (or more were made)";
        for (SymbolicState* s : expected)
            EXPECT_EQ(pool.count(s), 1u) << "a state never came back to the pool";
    }

private:
    System& system;
    std::set<SymbolicState*> expected;
};

/** A valuation of the clocks (index 0 is the reference clock, always 0). */
using Point = std::vector<double>;

inline bool contains(const dbm::fed_t& zone, const Point& p)
{
    return zone.containsPoint(p.data(), static_cast<uint32_t>(p.size()));
}

/** Gives the state the zone of a point-free description: every clock equal to the time
 * clock and within [0, infinity) (the initial zone after a delay). */
inline void delayFromZero(SymbolicState& state)
{
    state.zone.setZero();
    state.zone.up();
}

/** A zone with the reference clock only (a state without clocks). */
inline void dropClocks(SymbolicState& state)
{
    const dbm::packed_bound_t one[1] = {1};
    state.zone = dbm::fed_t(one, 1);
}

} // namespace filter_testing
