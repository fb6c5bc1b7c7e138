#pragma once
// A brute-force explorer of the networks of random_network_test_util.h. It
// knows nothing of zones: a state is the location of every process, the value
// of n and an integer value per clock, capped at the largest constant plus one
// (above that every constraint answers alike). Time passes one unit at a time.
// Because every clock constraint is closed with integer bounds, integer
// valuations reach the same locations and values of n as real ones.
//
// Semantics:
// - delay: not from a committed or urgent location, nor while an urgent
//   synchronisation is enabled (judged on the integer guards alone: urgent
//   edges carry no clock guard); allowed when the invariants of all current
//   locations hold after the step;
// - discrete steps: an internal edge; a binary pair (sender and receiver in
//   different processes); a broadcast sender with one enabled receiving edge
//   of every other process that has one (all choices). All guards are judged
//   on the source state; updates run sender first, then receivers in process
//   order; the invariants of the target locations must hold afterwards;
// - when some process is in a committed location, only steps in which a
//   process in a committed location takes part are allowed.

#include "verifier/oracle/random_network_test_util.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace oracle {

struct ExplicitState
{
    std::vector<int> locations;
    int n = 0;
    std::vector<int> clocks;
};

class ExplicitExplorer
{
public:
    explicit ExplicitExplorer(const Network& net): net(net), cap(net.maxConstant() + 1) {}

    /** Whether some reachable state satisfies the goal. */
    bool reachable(const Goal& goal)
    {
        bool found = false;
        explore([&](const ExplicitState& s) {
            found = satisfies(s, goal);
            return !found;
        });
        return found;
    }

    /** Visits every reachable state once (breadth first) until the visitor answers false.
     * Returns the number of states visited. */
    size_t explore(const std::function<bool(const ExplicitState&)>& visit)
    {
        std::unordered_set<uint64_t> seen;
        std::deque<ExplicitState> waiting;
        ExplicitState initial;
        initial.locations.assign(net.processes.size(), 0);
        initial.n = net.intInit;
        initial.clocks.assign(net.clocks, 0);
        if (!invariantsHold(initial))
            return 0;
        seen.insert(key(initial));
        waiting.push_back(initial);
        size_t count = 0;
        std::vector<ExplicitState> next;
        while (!waiting.empty()) {
            ExplicitState s = std::move(waiting.front());
            waiting.pop_front();
            ++count;
            if (!visit(s))
                return count;
            next.clear();
            successors(s, next);
            for (ExplicitState& t : next)
                if (seen.insert(key(t)).second)
                    waiting.push_back(std::move(t));
        }
        return count;
    }

    static bool satisfies(const ExplicitState& s, const Goal& goal)
    {
        for (auto [p, l] : goal.at)
            if (s.locations[p] != l)
                return false;
        for (const IntCondition& c : goal.onInt)
            if (!holds(c.op, s.n, c.value))
                return false;
        return true;
    }

    /** The edges of one discrete step: (process, index of the edge in its process). */
    using Step = std::vector<std::pair<int, int>>;

    /** Every successor of s (delay and discrete), possibly with repetitions. With `steps`,
     * the step that made each successor is appended there (empty for a delay). */
    void successors(const ExplicitState& s, std::vector<ExplicitState>& out, std::vector<Step>* steps = nullptr) const
    {
        labels = steps;
        if (mayDelay(s)) {
            ExplicitState t = s;
            for (int& v : t.clocks)
                v = std::min(v + 1, cap);
            if (invariantsHold(t)) {
                out.push_back(std::move(t));
                if (labels != nullptr)
                    labels->emplace_back();
            }
        }
        const bool committed = inCommitted(s);
        const int processes = static_cast<int>(net.processes.size());
        for (int p = 0; p < processes; ++p) {
            for (const Edge& e : net.processes[p].edges) {
                if (e.source != s.locations[p] || !enabled(s, e))
                    continue;
                if (e.channel < 0) {
                    if (!committed || isCommitted(s, p))
                        fire(s, {{p, &e}}, out);
                    continue;
                }
                if (!e.send)
                    continue;
                if (!net.channels[e.channel].broadcast) {
                    for (int q = 0; q < processes; ++q) {
                        if (q == p)
                            continue;
                        for (const Edge& r : net.processes[q].edges) {
                            if (r.source != s.locations[q] || r.channel != e.channel || r.send || !enabled(s, r))
                                continue;
                            if (committed && !isCommitted(s, p) && !isCommitted(s, q))
                                continue;
                            fire(s, {{p, &e}, {q, &r}}, out);
                        }
                    }
                } else {
                    // Every process with an enabled receiver joins with one of them.
                    std::vector<std::vector<const Edge*>> choices(processes);
                    bool involved = isCommitted(s, p);
                    for (int q = 0; q < processes; ++q) {
                        if (q == p)
                            continue;
                        for (const Edge& r : net.processes[q].edges)
                            if (r.source == s.locations[q] && r.channel == e.channel && !r.send && enabled(s, r))
                                choices[q].push_back(&r);
                        if (!choices[q].empty() && isCommitted(s, q))
                            involved = true;
                    }
                    if (committed && !involved)
                        continue;
                    std::vector<std::pair<int, const Edge*>> combination{{p, &e}};
                    combine(s, choices, 0, combination, out);
                }
            }
        }
    }

private:
    const Network& net;
    const int cap;
    mutable std::vector<Step>* labels = nullptr; ///< where successors() records steps; null: nowhere

    uint64_t key(const ExplicitState& s) const
    {
        uint64_t k = static_cast<uint64_t>(s.n);
        for (int l : s.locations)
            k = (k << 4) | static_cast<uint64_t>(l);
        for (int v : s.clocks)
            k = (k << 8) | static_cast<uint64_t>(v);
        return k;
    }

    bool isCommitted(const ExplicitState& s, int p) const
    {
        return net.processes[p].locations[s.locations[p]].committed;
    }

    bool inCommitted(const ExplicitState& s) const
    {
        for (size_t p = 0; p < net.processes.size(); ++p)
            if (isCommitted(s, static_cast<int>(p)))
                return true;
        return false;
    }

    bool intGuardHolds(const ExplicitState& s, const Edge& e) const
    {
        for (const IntCondition& c : e.intGuard)
            if (!holds(c.op, s.n, c.value))
                return false;
        return true;
    }

    bool enabled(const ExplicitState& s, const Edge& e) const
    {
        for (const ClockConstraint& c : e.clockGuard)
            if (!holds(c.op, s.clocks[c.clock], c.bound))
                return false;
        return intGuardHolds(s, e);
    }

    bool invariantsHold(const ExplicitState& s) const
    {
        for (size_t p = 0; p < net.processes.size(); ++p)
            for (const ClockConstraint& c : net.processes[p].locations[s.locations[p]].invariant)
                if (!holds(c.op, s.clocks[c.clock], c.bound))
                    return false;
        return true;
    }

    /** An urgent synchronisation is enabled on the integer guards alone. */
    bool urgentSyncEnabled(const ExplicitState& s) const
    {
        const int processes = static_cast<int>(net.processes.size());
        for (int p = 0; p < processes; ++p) {
            for (const Edge& e : net.processes[p].edges) {
                if (e.source != s.locations[p] || e.channel < 0 || !e.send || !net.channels[e.channel].urgent ||
                    !intGuardHolds(s, e))
                    continue;
                if (net.channels[e.channel].broadcast)
                    return true;
                for (int q = 0; q < processes; ++q) {
                    if (q == p)
                        continue;
                    for (const Edge& r : net.processes[q].edges)
                        if (r.source == s.locations[q] && r.channel == e.channel && !r.send && intGuardHolds(s, r))
                            return true;
                }
            }
        }
        return false;
    }

    bool mayDelay(const ExplicitState& s) const
    {
        for (size_t p = 0; p < net.processes.size(); ++p) {
            const Location& l = net.processes[p].locations[s.locations[p]];
            if (l.urgent || l.committed)
                return false;
        }
        return !urgentSyncEnabled(s);
    }

    void combine(const ExplicitState& s, const std::vector<std::vector<const Edge*>>& choices, size_t q,
                 std::vector<std::pair<int, const Edge*>>& combination, std::vector<ExplicitState>& out) const
    {
        if (q == choices.size()) {
            fire(s, combination, out);
            return;
        }
        if (choices[q].empty()) {
            combine(s, choices, q + 1, combination, out);
            return;
        }
        for (const Edge* r : choices[q]) {
            combination.emplace_back(static_cast<int>(q), r);
            combine(s, choices, q + 1, combination, out);
            combination.pop_back();
        }
    }

    /** Takes the edges together in the given order; keeps the result when the target
     * invariants hold. */
    void fire(const ExplicitState& s, const std::vector<std::pair<int, const Edge*>>& edges,
              std::vector<ExplicitState>& out) const
    {
        ExplicitState t = s;
        for (auto [p, e] : edges) {
            t.locations[p] = e->target;
            for (int k : e->resets)
                t.clocks[k] = 0;
            if (e->update == IntUpdate::assign)
                t.n = e->assigned;
            else if (e->update == IntUpdate::increment)
                t.n = (t.n + 1) % (net.intMax + 1);
        }
        if (!invariantsHold(t))
            return;
        out.push_back(std::move(t));
        if (labels != nullptr) {
            Step step;
            for (auto [p, e] : edges)
                step.emplace_back(p, static_cast<int>(e - net.processes[p].edges.data()));
            std::sort(step.begin(), step.end());
            labels->push_back(std::move(step));
        }
    }
};

} // namespace oracle
