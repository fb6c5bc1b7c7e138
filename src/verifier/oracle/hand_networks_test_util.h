#pragma once
// Small networks with answers worked out by hand. Most come in twins that differ
// in one feature (an invariant, a committed or urgent location, an urgent or
// broadcast channel), so that a case shows the feature at work, not only the answer.

#include "verifier/oracle/random_network_test_util.h"

#include <functional>
#include <utility>
#include <vector>

namespace oracle {

inline Edge edge(int source, int target)
{
    Edge e;
    e.source = source;
    e.target = target;
    return e;
}

inline Edge guarded(int source, int target, ClockOp op, int bound, int clock = 0)
{
    Edge e = edge(source, target);
    e.clockGuard.push_back({clock, op, bound});
    return e;
}

inline Edge onChannel(int source, int target, int channel, bool send)
{
    Edge e = edge(source, target);
    e.channel = channel;
    e.send = send;
    return e;
}

inline Process process(int locations, std::vector<Edge> edges)
{
    Process p;
    p.locations.resize(locations);
    p.edges = std::move(edges);
    return p;
}

struct HandCase
{
    const char* name;
    std::function<Network()> build;
    Goal goal;
    bool expected;
};

inline Network invariantBlocksGuard(bool withInvariant)
{
    // L0 (x <= 2) -> L1 needs x >= 3: only without the invariant.
    Network net;
    net.processes.push_back(process(2, {guarded(0, 1, ClockOp::ge, 3)}));
    if (withInvariant)
        net.processes[0].locations[0].invariant.push_back({0, ClockOp::le, 2});
    net.processes.push_back(process(1, {}));
    return net;
}

inline Network exactTiming(ClockOp op, int bound)
{
    // L0 -(x == 2; y = 0)-> L1 -(x == 3 && y op bound)-> L2: at L1, y = x - 2.
    Network net;
    net.clocks = 2;
    Edge first = guarded(0, 1, ClockOp::eq, 2);
    first.resets = {1};
    Edge second = guarded(1, 2, ClockOp::eq, 3);
    second.clockGuard.push_back({1, op, bound});
    net.processes.push_back(process(3, {first, second}));
    net.processes.push_back(process(1, {}));
    return net;
}

inline Network targetInvariant(bool withInvariant)
{
    // L0 -(x >= 2)-> L1 where L1 has x <= 1: the step is blocked by the target's invariant.
    Network net;
    net.processes.push_back(process(2, {guarded(0, 1, ClockOp::ge, 2)}));
    if (withInvariant)
        net.processes[0].locations[1].invariant.push_back({0, ClockOp::le, 1});
    net.processes.push_back(process(1, {}));
    return net;
}

inline Network committedAtomic(bool committed)
{
    // P0: L0 -(n = 1)-> L1 -(n = 2)-> L2, L1 committed or not. P1: L0 -(n == 1)-> L1.
    // P1 can move only while P0 sits in L1; committed L1 forbids exactly that.
    Network net;
    net.intMax = 3;
    Edge a = edge(0, 1);
    a.update = IntUpdate::assign;
    a.assigned = 1;
    Edge b = edge(1, 2);
    b.update = IntUpdate::assign;
    b.assigned = 2;
    net.processes.push_back(process(3, {a, b}));
    net.processes[0].locations[1].committed = committed;
    Edge c = edge(0, 1);
    c.intGuard.push_back({IntOp::eq, 1});
    net.processes.push_back(process(2, {c}));
    return net;
}

inline Network committedReceiver(bool committed)
{
    // P1: L0 -(n = 1)-> L1 -(c0?)-> L2, L1 committed or not. P0: L0 -(c0!)-> L1, and
    // L0 -(n == 1)-> L2. The send to P1's committed L1 is allowed (the receiver's process is
    // committed); P0's internal edge, possible only while P1 sits in L1, is not.
    Network net;
    net.channels.push_back({});
    Edge internal = edge(0, 2);
    internal.intGuard.push_back({IntOp::eq, 1});
    net.processes.push_back(process(3, {onChannel(0, 1, 0, true), internal}));
    Edge enter = edge(0, 1);
    enter.update = IntUpdate::assign;
    enter.assigned = 1;
    net.processes.push_back(process(3, {enter, onChannel(1, 2, 0, false)}));
    net.processes[1].locations[1].committed = committed;
    return net;
}

inline Network urgentLocation(bool urgent)
{
    // L0 -(x = 0)-> L1 -(x >= 1)-> L2 with L1 urgent: no time passes in L1, so the guard
    // never holds there.
    Network net;
    Edge enter = edge(0, 1);
    enter.resets = {0};
    net.processes.push_back(process(3, {enter, guarded(1, 2, ClockOp::ge, 1)}));
    net.processes[0].locations[1].urgent = urgent;
    net.processes.push_back(process(1, {}));
    return net;
}

inline Network urgentChannel(bool urgent, bool receiverReady)
{
    // P0 can send on c0 at once or wait for x >= 1 to reach L2. With an urgent channel and a
    // ready receiver, waiting is forbidden.
    Network net;
    net.channels.push_back({false, urgent});
    net.processes.push_back(process(3, {onChannel(0, 1, 0, true), guarded(0, 2, ClockOp::ge, 1)}));
    Edge r = onChannel(0, 1, 0, false);
    if (!receiverReady)
        r.intGuard.push_back({IntOp::eq, 1});
    net.processes.push_back(process(2, {r}));
    return net;
}

inline Network broadcastNet(bool broadcast)
{
    // P0 sends on c0; P1 has one receiver, P2 two (to L1 and to L2).
    Network net;
    net.channels.push_back({broadcast, false});
    net.processes.push_back(process(2, {onChannel(0, 1, 0, true)}));
    net.processes.push_back(process(2, {onChannel(0, 1, 0, false)}));
    net.processes.push_back(process(3, {onChannel(0, 1, 0, false), onChannel(0, 2, 0, false)}));
    return net;
}

inline Network broadcastWithoutReceivers()
{
    // The only receiver waits for n == 1, which never holds: the sender moves alone.
    Network net;
    net.channels.push_back({true, false});
    net.processes.push_back(process(2, {onChannel(0, 1, 0, true)}));
    Edge r = onChannel(0, 1, 0, false);
    r.intGuard.push_back({IntOp::eq, 1});
    net.processes.push_back(process(2, {r}));
    return net;
}

inline Network binaryWithoutReceiver()
{
    Network net = broadcastWithoutReceivers();
    net.channels[0].broadcast = false;
    return net;
}

inline Network updateOrder()
{
    // The sender writes n = 1 and the receiver then increments: n ends at 2, never 1.
    Network net;
    net.intMax = 3;
    net.channels.push_back({});
    Edge s = onChannel(0, 1, 0, true);
    s.update = IntUpdate::assign;
    s.assigned = 1;
    Edge r = onChannel(0, 1, 0, false);
    r.update = IntUpdate::increment;
    net.processes.push_back(process(2, {s}));
    net.processes.push_back(process(2, {r}));
    return net;
}

inline Network wrapAround()
{
    // n counts modulo 3 from 2: the loop reaches 0 and 1.
    Network net;
    net.intMax = 2;
    net.intInit = 2;
    Edge e = edge(0, 0);
    e.update = IntUpdate::increment;
    net.processes.push_back(process(1, {e}));
    net.processes.push_back(process(1, {}));
    return net;
}

inline Goal at(std::vector<std::pair<int, int>> locations, std::vector<IntCondition> ints = {})
{
    return Goal{std::move(locations), std::move(ints)};
}

inline const std::vector<HandCase>& handCases()
{
    static const std::vector<HandCase> cases = {
        {"guard beyond the invariant", [] { return invariantBlocksGuard(true); }, at({{0, 1}}), false},
        {"guard without the invariant", [] { return invariantBlocksGuard(false); }, at({{0, 1}}), true},
        {"exact timing y == 1", [] { return exactTiming(ClockOp::eq, 1); }, at({{0, 2}}), true},
        {"exact timing y == 0", [] { return exactTiming(ClockOp::eq, 0); }, at({{0, 2}}), false},
        {"exact timing y >= 2", [] { return exactTiming(ClockOp::ge, 2); }, at({{0, 2}}), false},
        {"exact timing y <= 1", [] { return exactTiming(ClockOp::le, 1); }, at({{0, 2}}), true},
        {"target invariant blocks", [] { return targetInvariant(true); }, at({{0, 1}}), false},
        {"no target invariant", [] { return targetInvariant(false); }, at({{0, 1}}), true},
        {"committed is atomic", [] { return committedAtomic(true); }, at({{0, 1}, {1, 1}}), false},
        {"not committed interleaves", [] { return committedAtomic(false); }, at({{0, 1}, {1, 1}}), true},
        {"committed: P1 moves first", [] { return committedAtomic(true); }, at({{0, 2}, {1, 1}}), false},
        {"committed: n == 2 reached", [] { return committedAtomic(true); }, at({{0, 2}}, {{IntOp::eq, 2}}), true},
        {"committed receiver joins", [] { return committedReceiver(true); }, at({{0, 1}, {1, 2}}), true},
        {"committed blocks others", [] { return committedReceiver(true); }, at({{0, 2}}), false},
        {"not committed, others move", [] { return committedReceiver(false); }, at({{0, 2}}), true},
        {"urgent location", [] { return urgentLocation(true); }, at({{0, 2}}), false},
        {"ordinary location", [] { return urgentLocation(false); }, at({{0, 2}}), true},
        {"urgent channel, ready receiver", [] { return urgentChannel(true, true); }, at({{0, 2}}), false},
        {"urgent channel, no receiver", [] { return urgentChannel(true, false); }, at({{0, 2}}), true},
        {"plain channel", [] { return urgentChannel(false, true); }, at({{0, 2}}), true},
        {"broadcast takes all", [] { return broadcastNet(true); }, at({{0, 1}, {1, 0}}), false},
        {"binary takes one", [] { return broadcastNet(false); }, at({{0, 1}, {1, 0}}), true},
        {"broadcast: one of two", [] { return broadcastNet(true); }, at({{1, 1}, {2, 2}}), true},
        {"broadcast: none left out", [] { return broadcastNet(true); }, at({{0, 1}, {2, 0}}), false},
        {"broadcast without receivers", [] { return broadcastWithoutReceivers(); }, at({{0, 1}}), true},
        {"binary without receiver", [] { return binaryWithoutReceiver(); }, at({{0, 1}}), false},
        {"sender updates first", [] { return updateOrder(); }, at({{0, 1}}, {{IntOp::eq, 2}}), true},
        {"no state after the sender alone", [] { return updateOrder(); }, at({{0, 1}}, {{IntOp::eq, 1}}), false},
        {"modulo wraps to 0", [] { return wrapAround(); }, at({}, {{IntOp::eq, 0}}), true},
        {"modulo wraps to 1", [] { return wrapAround(); }, at({}, {{IntOp::eq, 1}}), true},
    };
    return cases;
}

} // namespace oracle
