// The reachability checker against an explicit-state oracle: random networks
// of automata over shared bounded integers (with binary channels, committed
// locations and, in the timed variant, one clock with closed guards,
// invariants and resets) are enumerated state by state by a naive
// breadth-first search written here, and every location/value combination
// asked as an E<> query must get the verdict the enumeration gives. With only
// closed clock constraints over integers, letting time pass in unit steps
// reaches the same locations and values as dense time, so the timed oracle
// steps the clock by 1 (capped above the largest constant).

#include "verifier/checker/checker_test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using checker_testing::baseOptions;
using checker_testing::Checked;

constexpr int kValues = 4; // shared integers range over 0..3

struct RandomEdge
{
    int from, to;
    int guardVar;   ///< -1: no guard
    int guardValue; ///< guard: var == value
    int updateVar;  ///< -1: no update
    int addend;     ///< update: var = (var + addend) % 4
    int channel;    ///< -1 none; otherwise the channel index
    bool send;      ///< with a channel: sender (true) or receiver
    int clockGuard = 0; ///< 0 none, 1 x >= bound, 2 x <= bound
    int clockBound = 0;
    bool reset = false; ///< x = 0
};

struct RandomProcess
{
    int locations;
    std::vector<bool> committed;
    std::vector<int> invariant; ///< x <= invariant; 0 for none
    std::vector<RandomEdge> edges;
};

struct RandomNetwork
{
    int variables;
    int channels;
    bool timed = false;
    std::vector<RandomProcess> processes;

    std::string text() const
    {
        std::ostringstream out;
        for (int v = 0; v < variables; ++v)
            out << "int[0," << kValues - 1 << "] v" << v << " = 0;\n";
        for (int c = 0; c < channels; ++c)
            out << "chan c" << c << ";\n";
        if (timed)
            out << "clock x;\n";
        for (size_t p = 0; p < processes.size(); ++p) {
            const RandomProcess& proc = processes[p];
            out << "process P" << p << "() {\n    state ";
            for (int l = 0; l < proc.locations; ++l) {
                out << (l ? ", " : "") << "l" << l;
                if (proc.invariant[l] > 0)
                    out << " { x <= " << proc.invariant[l] << " }";
            }
            out << ";\n";
            std::vector<std::string> committedNames;
            for (int l = 0; l < proc.locations; ++l)
                if (proc.committed[l])
                    committedNames.push_back("l" + std::to_string(l));
            if (!committedNames.empty()) {
                out << "    commit ";
                for (size_t i = 0; i < committedNames.size(); ++i)
                    out << (i ? ", " : "") << committedNames[i];
                out << ";\n";
            }
            out << "    init l0;\n";
            if (!proc.edges.empty()) {
                out << "    trans\n";
                for (size_t i = 0; i < proc.edges.size(); ++i) {
                    const RandomEdge& e = proc.edges[i];
                    out << "        l" << e.from << " -> l" << e.to << " {";
                    if (e.guardVar >= 0 || e.clockGuard != 0) {
                        out << " guard ";
                        if (e.guardVar >= 0)
                            out << "v" << e.guardVar << " == " << e.guardValue;
                        if (e.guardVar >= 0 && e.clockGuard != 0)
                            out << " && ";
                        if (e.clockGuard != 0)
                            out << "x " << (e.clockGuard == 1 ? ">=" : "<=") << " " << e.clockBound;
                        out << ";";
                    }
                    if (e.channel >= 0)
                        out << " sync c" << e.channel << (e.send ? "!" : "?") << ";";
                    if (e.updateVar >= 0 || e.reset) {
                        out << " assign ";
                        if (e.updateVar >= 0)
                            out << "v" << e.updateVar << " = (v" << e.updateVar << " + " << e.addend << ") % "
                                << kValues;
                        if (e.updateVar >= 0 && e.reset)
                            out << ", ";
                        if (e.reset)
                            out << "x = 0";
                        out << ";";
                    }
                    out << " }" << (i + 1 < proc.edges.size() ? "," : ";") << "\n";
                }
            }
            out << "}\n";
        }
        out << "system ";
        for (size_t p = 0; p < processes.size(); ++p)
            out << (p ? ", " : "") << "P" << p;
        out << ";\n";
        return out.str();
    }
};

constexpr int kMaxBound = 4; // clock constants range over 0..4

RandomNetwork randomNetwork(std::mt19937& rng, bool timed)
{
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    RandomNetwork net;
    net.timed = timed;
    net.variables = 1 + pick(2);
    net.channels = pick(2);
    const int processCount = 1 + pick(3);
    for (int p = 0; p < processCount; ++p) {
        RandomProcess proc;
        proc.locations = 2 + pick(3);
        for (int l = 0; l < proc.locations; ++l) {
            proc.committed.push_back(l > 0 && pick(5) == 0);
            proc.invariant.push_back(timed && pick(3) == 0 ? 1 + pick(kMaxBound) : 0);
        }
        const int edgeCount = 1 + pick(5);
        for (int i = 0; i < edgeCount; ++i) {
            RandomEdge e;
            e.from = pick(proc.locations);
            e.to = pick(proc.locations);
            e.guardVar = pick(2) ? pick(net.variables) : -1;
            e.guardValue = pick(kValues);
            e.updateVar = pick(3) ? pick(net.variables) : -1;
            e.addend = 1 + pick(kValues - 1);
            e.channel = net.channels > 0 && pick(3) == 0 ? pick(net.channels) : -1;
            e.send = pick(2) == 0;
            if (timed) {
                e.clockGuard = pick(3);
                e.clockBound = pick(kMaxBound + 1);
                e.reset = pick(2) == 0;
            }
            proc.edges.push_back(e);
        }
        net.processes.push_back(proc);
    }
    return net;
}

/** Discrete state: the location of each process, then the variables, then (timed) the clock
 * value capped at kMaxBound + 1. */
using Discrete = std::vector<int>;

/** Every reachable discrete state, by naive breadth-first enumeration of the semantics:
 * internal edges, binary sender/receiver pairs of two different processes (the sender's
 * update first), committed locations (when some process is in one, only transitions that
 * involve a committed process are taken). */
std::set<Discrete> enumerate(const RandomNetwork& net)
{
    const int n = static_cast<int>(net.processes.size());
    const int clock = n + net.variables; // index of the clock value when timed
    Discrete initial(n + net.variables + (net.timed ? 1 : 0), 0);
    std::set<Discrete> seen{initial};
    std::vector<Discrete> frontier{initial};
    auto enabled = [&](const Discrete& s, int p, const RandomEdge& e) {
        if (s[p] != e.from || (e.guardVar >= 0 && s[n + e.guardVar] != e.guardValue))
            return false;
        if (e.clockGuard == 1 && s[clock] < e.clockBound)
            return false;
        if (e.clockGuard == 2 && s[clock] > e.clockBound)
            return false;
        return true;
    };
    auto apply = [&](Discrete& s, int p, const RandomEdge& e) {
        s[p] = e.to;
        if (e.updateVar >= 0)
            s[n + e.updateVar] = (s[n + e.updateVar] + e.addend) % kValues;
        if (e.reset)
            s[clock] = 0;
    };
    auto invariantsHold = [&](const Discrete& s) {
        if (!net.timed)
            return true;
        for (int p = 0; p < n; ++p) {
            const int bound = net.processes[p].invariant[s[p]];
            if (bound > 0 && s[clock] > bound)
                return false;
        }
        return true;
    };
    while (!frontier.empty()) {
        std::vector<Discrete> next;
        for (const Discrete& s : frontier) {
            bool anyCommitted = false;
            for (int p = 0; p < n; ++p)
                anyCommitted = anyCommitted || net.processes[p].committed[s[p]];
            auto add = [&](const Discrete& t) {
                if (invariantsHold(t) && seen.insert(t).second)
                    next.push_back(t);
            };
            if (net.timed && !anyCommitted && s[clock] <= kMaxBound) {
                Discrete later = s;
                later[clock] += 1;
                add(later);
            }
            for (int p = 0; p < n; ++p) {
                for (const RandomEdge& e : net.processes[p].edges) {
                    if (!enabled(s, p, e))
                        continue;
                    if (e.channel < 0) {
                        if (anyCommitted && !net.processes[p].committed[s[p]])
                            continue;
                        Discrete t = s;
                        apply(t, p, e);
                        add(t);
                    } else if (e.send) {
                        for (int q = 0; q < n; ++q) {
                            if (q == p)
                                continue;
                            for (const RandomEdge& r : net.processes[q].edges) {
                                if (r.channel != e.channel || r.send || !enabled(s, q, r))
                                    continue;
                                if (anyCommitted && !net.processes[p].committed[s[p]] &&
                                    !net.processes[q].committed[s[q]])
                                    continue;
                                Discrete t = s;
                                apply(t, p, e);
                                apply(t, q, r);
                                add(t);
                            }
                        }
                    }
                }
            }
        }
        frontier.swap(next);
    }
    return seen;
}

TEST(ReachabilityOracle, RandomNetworksAgreeWithExplicitEnumeration)
{
    size_t reached = 0, unreached = 0, withCommitted = 0, withChannels = 0;
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        std::mt19937 rng(seed);
        const bool timed = seed > 40;
        const RandomNetwork net = randomNetwork(rng, timed);
        const std::string text = net.text();
        SCOPED_TRACE(testing::Message() << "seed " << seed << "\n" << text);
        const std::set<Discrete> reachable = enumerate(net);
        const int n = static_cast<int>(net.processes.size());
        withChannels += net.channels > 0 ? 1 : 0;
        for (const RandomProcess& proc : net.processes)
            for (bool c : proc.committed)
                withCommitted += c ? 1 : 0;

        VerificationOptions options = baseOptions();
        options.searchOrder = static_cast<uint8_t>(seed % 3);
        options.stateRepresentation = static_cast<int32_t>(seed % 2);
        Checked checked(text, options);
        // Each location of each process with each value of v0: reachable as a pair?
        for (int p = 0; p < n; ++p) {
            for (int l = 0; l < net.processes[p].locations; ++l) {
                for (int value = 0; value < kValues; ++value) {
                    bool expected = false;
                    for (const Discrete& s : reachable)
                        expected = expected || (s[p] == l && s[n] == value);
                    std::ostringstream query;
                    query << "E<> P" << p << ".l" << l << " && v0 == " << value;
                    SCOPED_TRACE(query.str());
                    EXPECT_EQ(checked.check(query.str()).status, expected ? QUERY_SATISFIED : QUERY_UNSATISFIED)
                        << checked.lastError();
                    (expected ? reached : unreached) += 1;
                }
            }
        }
    }
    // The random models must exercise both answers and the features they are built from.
    EXPECT_GT(reached, 0u);
    EXPECT_GT(unreached, 0u);
    EXPECT_GT(withCommitted, 0u);
    EXPECT_GT(withChannels, 0u);
}

} // namespace
