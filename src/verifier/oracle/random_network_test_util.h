#pragma once
// Small networks of timed automata held as plain data, a seeded generator of
// random ones and a printer that writes them as XML models for the engine.
//
// The description is deliberately tiny and flat: clocks x0.. (global, or
// declared in the template of the one process that uses them), one bounded
// integer n in [0, intMax], channels c0.. (binary or broadcast, urgent or
// not), processes P0.. with locations L0.. (L0 is initial). Clock
// constraints are closed and have integer bounds (x <= k, x >= k, x == k), so
// that an explorer over integer clock valuations sees every reachable
// location and integer value (see explicit_explorer_test_util.h).
//
// Restrictions the generator keeps, and why:
// - no clock guard on an edge that synchronises on an urgent channel (the
//   engine refuses such models);
// - no clock guard on a broadcast receiver: whether a receiver must join would
//   then depend on an open constraint (the negation of its guard), which
//   integer valuations cannot represent;
// - integer updates stay inside the range (n = k with k in range, or
//   n = (n + 1) % (intMax + 1)), so that no run-time range error occurs.

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace oracle {

enum class ClockOp { le, ge, eq };
enum class IntOp { lt, le, eq, ne, ge, gt };

struct ClockConstraint
{
    int clock = 0;
    ClockOp op = ClockOp::le;
    int bound = 0;
};

struct IntCondition
{
    IntOp op = IntOp::eq;
    int value = 0;
};

enum class IntUpdate { none, assign, increment };

struct Location
{
    bool urgent = false;
    bool committed = false;
    std::vector<ClockConstraint> invariant; ///< upper bounds only (op le)
};

struct Edge
{
    int source = 0;
    int target = 0;
    std::vector<ClockConstraint> clockGuard;
    std::vector<IntCondition> intGuard;
    int channel = -1;  ///< -1: internal edge
    bool send = false; ///< with a channel: '!' when true, '?' otherwise
    std::vector<int> resets;
    IntUpdate update = IntUpdate::none;
    int assigned = 0; ///< the value of IntUpdate::assign
};

struct Process
{
    std::vector<Location> locations;
    std::vector<Edge> edges;
};

struct Channel
{
    bool broadcast = false;
    bool urgent = false;
};

struct Network
{
    int clocks = 1;
    std::vector<int> clockOwner; ///< per clock: the process declaring it, -1 (or missing) for global
    int intMax = 3;
    int intInit = 0;
    std::vector<Channel> channels;
    std::vector<Process> processes;

    /** The largest constant any clock is compared with. */
    int maxConstant() const
    {
        int m = 0;
        for (const Process& p : processes) {
            for (const Location& l : p.locations)
                for (const ClockConstraint& c : l.invariant)
                    m = std::max(m, c.bound);
            for (const Edge& e : p.edges)
                for (const ClockConstraint& c : e.clockGuard)
                    m = std::max(m, c.bound);
        }
        return m;
    }
};

/** A conjunction of "process p is in location l" and conditions on n. */
struct Goal
{
    std::vector<std::pair<int, int>> at; ///< (process, location)
    std::vector<IntCondition> onInt;
};

inline bool holds(IntOp op, int left, int right)
{
    switch (op) {
    case IntOp::lt: return left < right;
    case IntOp::le: return left <= right;
    case IntOp::eq: return left == right;
    case IntOp::ne: return left != right;
    case IntOp::ge: return left >= right;
    case IntOp::gt: return left > right;
    }
    return false;
}

inline bool holds(ClockOp op, int left, int right)
{
    switch (op) {
    case ClockOp::le: return left <= right;
    case ClockOp::ge: return left >= right;
    case ClockOp::eq: return left == right;
    }
    return false;
}

// ---- model text ------------------------------------------------------------------

inline const char* opText(IntOp op)
{
    static const char* const texts[] = {"<", "<=", "==", "!=", ">=", ">"};
    return texts[static_cast<int>(op)];
}

inline const char* opText(ClockOp op)
{
    static const char* const texts[] = {"<=", ">=", "=="};
    return texts[static_cast<int>(op)];
}

inline std::string clockText(const ClockConstraint& c)
{
    return "x" + std::to_string(c.clock) + " " + opText(c.op) + " " + std::to_string(c.bound);
}

inline std::string intText(const IntCondition& c)
{
    return std::string("n ") + opText(c.op) + " " + std::to_string(c.value);
}

/** Conjunction of the texts, "" for none. */
inline std::string conjunction(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : " && ") + p;
    return out;
}

/** The goal as a query predicate ("true" when empty). */
inline std::string goalText(const Goal& g)
{
    std::vector<std::string> parts;
    for (auto [p, l] : g.at)
        parts.push_back("P" + std::to_string(p) + ".L" + std::to_string(l));
    for (const IntCondition& c : g.onInt)
        parts.push_back(intText(c));
    std::string text = conjunction(parts);
    return text.empty() ? "true" : text;
}

inline std::string xmlEscape(const std::string& s)
{
    std::string out;
    for (char ch : s) {
        switch (ch) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += ch;
        }
    }
    return out;
}

/** The network as an XML model document. */
inline std::string toXml(const Network& net)
{
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n<declaration>";
    std::ostringstream decl;
    auto owner = [&](int k) { return k < static_cast<int>(net.clockOwner.size()) ? net.clockOwner[k] : -1; };
    for (int k = 0; k < net.clocks; ++k)
        if (owner(k) < 0)
            decl << "clock x" << k << ";\n";
    decl << "int[0," << net.intMax << "] n = " << net.intInit << ";\n";
    for (size_t c = 0; c < net.channels.size(); ++c)
        decl << (net.channels[c].urgent ? "urgent " : "") << (net.channels[c].broadcast ? "broadcast " : "")
             << "chan c" << c << ";\n";
    out << xmlEscape(decl.str()) << "</declaration>\n";
    for (size_t p = 0; p < net.processes.size(); ++p) {
        const Process& proc = net.processes[p];
        out << "<template>\n<name>P" << p << "</name>\n";
        std::string local;
        for (int k = 0; k < net.clocks; ++k)
            if (owner(k) == static_cast<int>(p))
                local += "clock x" + std::to_string(k) + ";\n";
        if (!local.empty())
            out << "<declaration>" << local << "</declaration>\n";
        for (size_t l = 0; l < proc.locations.size(); ++l) {
            const Location& loc = proc.locations[l];
            out << "<location id=\"p" << p << "l" << l << "\"><name>L" << l << "</name>";
            if (!loc.invariant.empty()) {
                std::vector<std::string> parts;
                for (const ClockConstraint& c : loc.invariant)
                    parts.push_back(clockText(c));
                out << "<label kind=\"invariant\">" << xmlEscape(conjunction(parts)) << "</label>";
            }
            if (loc.urgent)
                out << "<urgent/>";
            if (loc.committed)
                out << "<committed/>";
            out << "</location>\n";
        }
        out << "<init ref=\"p" << p << "l0\"/>\n";
        for (const Edge& e : proc.edges) {
            out << "<transition><source ref=\"p" << p << "l" << e.source << "\"/><target ref=\"p" << p << "l"
                << e.target << "\"/>";
            std::vector<std::string> guard;
            for (const ClockConstraint& c : e.clockGuard)
                guard.push_back(clockText(c));
            for (const IntCondition& c : e.intGuard)
                guard.push_back(intText(c));
            if (!guard.empty())
                out << "<label kind=\"guard\">" << xmlEscape(conjunction(guard)) << "</label>";
            if (e.channel >= 0)
                out << "<label kind=\"synchronisation\">c" << e.channel << (e.send ? "!" : "?") << "</label>";
            std::vector<std::string> assignments;
            for (int k : e.resets)
                assignments.push_back("x" + std::to_string(k) + " = 0");
            if (e.update == IntUpdate::assign)
                assignments.push_back("n = " + std::to_string(e.assigned));
            else if (e.update == IntUpdate::increment)
                assignments.push_back("n = (n + 1) % " + std::to_string(net.intMax + 1));
            if (!assignments.empty()) {
                std::string text;
                for (const std::string& a : assignments)
                    text += (text.empty() ? "" : ", ") + a;
                out << "<label kind=\"assignment\">" << xmlEscape(text) << "</label>";
            }
            out << "</transition>\n";
        }
        out << "</template>\n";
    }
    out << "<system>system";
    for (size_t p = 0; p < net.processes.size(); ++p)
        out << (p == 0 ? " " : ", ") << "P" << p;
    out << ";</system>\n</nta>\n";
    return out.str();
}

// ---- random networks -----------------------------------------------------------------

/** Draws from a Mersenne twister without the library's distributions, so that a seed
 * names the same network with every standard library. */
class Draw
{
public:
    explicit Draw(uint32_t seed): engine(seed) {}
    /** Uniform in [lo, hi]. */
    int between(int lo, int hi) { return lo + static_cast<int>(engine() % static_cast<uint32_t>(hi - lo + 1)); }
    /** True with the given percentage. */
    bool percent(int p) { return static_cast<int>(engine() % 100) < p; }

private:
    std::mt19937 engine;
};

/** Whether the edge may carry a clock guard (see the restrictions above). */
inline bool clockGuardAllowed(const Network& net, const Edge& e)
{
    if (e.channel < 0)
        return true;
    const Channel& ch = net.channels[e.channel];
    return !ch.urgent && (e.send || !ch.broadcast);
}

inline Network randomNetwork(uint32_t seed)
{
    Draw d(seed);
    Network net;
    const bool localClocks = d.percent(40);
    const int clocksEach = localClocks ? 1 : d.between(1, 2); // at most three clocks in all
    net.intMax = d.between(2, 4);
    net.intInit = d.between(0, net.intMax);
    const int channels = d.between(1, 2);
    for (int c = 0; c < channels; ++c)
        net.channels.push_back(Channel{d.percent(40), d.percent(35)});
    const int processes = d.between(2, 3);
    // Clocks of process p: all of them when global, its own block when local.
    net.clocks = localClocks ? clocksEach * processes : clocksEach;
    for (int k = 0; k < net.clocks; ++k)
        net.clockOwner.push_back(localClocks ? k / clocksEach : -1);
    auto clockOf = [&](int p) { return (localClocks ? p * clocksEach : 0) + d.between(0, clocksEach - 1); };
    for (int p = 0; p < processes; ++p) {
        Process proc;
        const int locations = d.between(2, 4);
        for (int l = 0; l < locations; ++l) {
            Location loc;
            const int kind = d.between(0, 99);
            if (l > 0 && kind < 15)
                loc.urgent = true;
            else if (l > 0 && kind < 30)
                loc.committed = true;
            if (d.percent(30))
                loc.invariant.push_back({clockOf(p), ClockOp::le, d.between(2, 6)});
            proc.locations.push_back(loc);
        }
        const int edges = d.between(locations + 1, locations + 4);
        for (int i = 0; i < edges; ++i) {
            Edge e;
            // The first edges leave each location in turn, so that every location has a way out.
            e.source = i < locations ? i : d.between(0, locations - 1);
            e.target = d.between(0, locations - 1);
            if (d.percent(45)) {
                e.channel = d.between(0, channels - 1);
                e.send = d.percent(50);
            }
            if (d.percent(45)) {
                const ClockOp op = static_cast<ClockOp>(d.between(0, 2));
                e.clockGuard.push_back({clockOf(p), op, d.between(0, 6)});
            }
            if (d.percent(25))
                e.intGuard.push_back({static_cast<IntOp>(d.between(0, 5)), d.between(0, net.intMax)});
            for (int k = 0; k < net.clocks; ++k)
                if (net.clockOwner[k] < 0 || net.clockOwner[k] == p)
                    if (d.percent(35))
                        e.resets.push_back(k);
            const int u = d.between(0, 99);
            if (u < 30) {
                e.update = IntUpdate::assign;
                e.assigned = d.between(0, net.intMax);
            } else if (u < 55) {
                e.update = IntUpdate::increment;
            }
            proc.edges.push_back(e);
        }
        net.processes.push_back(std::move(proc));
    }
    // Every channel gets a sender and a receiver in two different processes, so that
    // synchronisations happen.
    for (int c = 0; c < channels; ++c) {
        const int p = d.between(0, processes - 1);
        const int q = (p + d.between(1, processes - 1)) % processes;
        Edge& sender = net.processes[p].edges[d.between(0, static_cast<int>(net.processes[p].edges.size()) - 1)];
        sender.channel = c;
        sender.send = true;
        Edge& receiver = net.processes[q].edges[d.between(0, static_cast<int>(net.processes[q].edges.size()) - 1)];
        receiver.channel = c;
        receiver.send = false;
    }
    for (Process& proc : net.processes)
        for (Edge& e : proc.edges)
            if (!clockGuardAllowed(net, e))
                e.clockGuard.clear();
    return net;
}

} // namespace oracle
