// Supremum and infimum of a clock against an explicit oracle. Random networks
// (one or two processes, a clock each, the queried clock t and a shared
// counter; closed guards and invariants over whole numbers; t reset on some
// edges, compared on some) are explored state by state in whole time units,
// which reaches exactly the whole-number valuations of the dense semantics for
// closed constraints, where the extreme values of a clock lie. The other clocks
// stop counting one above their largest constant, t one above its own: there
// it becomes "big", and the oracle measures how far it grows from the moment it
// got big as a longest (supremum) or shortest (infimum) path over the time
// steps of the explored graph, infinite when a cycle that lets time pass is on
// the way. The checker's search, with its shortcuts for growing clocks, must
// give the same values, and end within its budget of states.

#include "verifier/checker/checker_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace growing_clocks_oracle_test {

using checker_testing::baseOptions;
using checker_testing::Checked;

// Shared by the printed model, the random guards and the step in the oracle, so that all three
// keep the same range.
constexpr int kCounter = 3;  // v ranges over 0..2

// Just the two non-strict comparisons exist, because exploring in whole time steps is exact only
// for closed constraints. With kind 0 the bound has no meaning.
struct Guard
{
    int kind = 0;  ///< 0 none, 1 clock >= c, 2 clock <= c
    int bound = 0;
};

// The guards that are present must all hold in the state before the edge; the updates apply
// afterwards.
struct REdge
{
    int from = 0, to = 0;
    Guard own;          ///< on the process's clock
    Guard onT;          ///< on t
    int counter = -1;   ///< guard v == counter; -1 none
    bool resetOwn = false;
    bool resetT = false;
    bool step = false;  ///< v = (v + 1) % 3
};

// The index into invariant is the location number, so its size is also the number of locations.
// Location 0 is the initial one.
struct RProcess
{
    std::vector<int> invariant;  ///< x <= invariant; -1 none
    std::vector<REdge> edges;
};

// The same condition is used twice, as query text for the checker and as a test on explicit states
// in Oracle::satisfies. A new kind has to be added to both.
struct Condition
{
    int kind = 0;  ///< 0 true, 1 process 0 in location, 2 v == value, 3 location and x0 <= bound
    int value = 0;
    int bound = 0;
    std::string text() const
    {
        switch (kind) {
        case 1:
            return "P0.l" + std::to_string(value);
        case 2:
            return "v == " + std::to_string(value);
        case 3:
            return "P0.l" + std::to_string(value) + " && x0 <= " + std::to_string(bound);
        default:
            return "";
        }
    }
};

struct Network
{
    std::vector<RProcess> processes;

    // Every kind other than 1 prints as an upper bound, so callers must leave out guards of kind
    // 0.
    std::string guardText(const Guard& g, const std::string& clock) const
    {
        return clock + (g.kind == 1 ? " >= " : " <= ") + std::to_string(g.bound);
    }

    // Prints the network in the input language of the checker. Process and clock names carry the
    // index, P0 with x0 and P1 with x1, which is what the condition texts rely on.
    std::string text() const
    {
        std::ostringstream out;
        out << "clock t";
        for (size_t p = 0; p < processes.size(); ++p)
            out << ", x" << p;
        out << ";\nint[0," << kCounter - 1 << "] v = 0;\n";
        for (size_t p = 0; p < processes.size(); ++p) {
            const RProcess& proc = processes[p];
            const std::string x = "x" + std::to_string(p);
            out << "process P" << p << "() {\n    state ";
            for (size_t l = 0; l < proc.invariant.size(); ++l) {
                out << (l ? ", " : "") << "l" << l;
                if (proc.invariant[l] >= 0)
                    out << " { " << x << " <= " << proc.invariant[l] << " }";
            }
            out << ";\n    init l0;\n";
            if (!proc.edges.empty()) {
                out << "    trans\n";
                for (size_t e = 0; e < proc.edges.size(); ++e) {
                    const REdge& edge = proc.edges[e];
                    std::vector<std::string> guards;
                    if (edge.own.kind != 0)
                        guards.push_back(guardText(edge.own, x));
                    if (edge.onT.kind != 0)
                        guards.push_back(guardText(edge.onT, "t"));
                    if (edge.counter >= 0)
                        guards.push_back("v == " + std::to_string(edge.counter));
                    std::vector<std::string> updates;
                    if (edge.resetOwn)
                        updates.push_back(x + " = 0");
                    if (edge.resetT)
                        updates.push_back("t = 0");
                    if (edge.step)
                        updates.push_back("v = (v + 1) % " + std::to_string(kCounter));
                    out << "        l" << edge.from << " -> l" << edge.to << " {";
                    // Guards are joined with && and updates with commas, and an empty list prints
                    // no clause. An edge with two guards and one update becomes: l0 -> l1 { guard
                    // x0 >= 2 && v == 1; assign x0 = 0; }
                    auto list = [&out](const char* word, const std::vector<std::string>& parts) {
                        if (parts.empty())
                            return;
                        out << ' ' << word << ' ';
                        for (size_t i = 0; i < parts.size(); ++i)
                            out << (i ? (std::string(word) == "guard" ? " && " : ", ") : "") << parts[i];
                        out << ';';
                    };
                    list("guard", guards);
                    list("assign", updates);
                    out << " }" << (e + 1 < proc.edges.size() ? ",\n" : ";\n");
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

// The generator state alone decides the network, so one seed repeats the same model with the same
// standard library. Adding or moving a draw changes all that follows, including the conditions
// drawn later from the same generator.
Network randomNetwork(std::mt19937& rng)
{
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto chance = [&rng](double p) { return std::bernoulli_distribution(p)(rng); };
    Network n;
    const int processes = pick(1, 2);
    for (int p = 0; p < processes; ++p) {
        RProcess proc;
        const int locations = pick(2, 3);
        // Invariants are at least 1, so the initial state with all clocks at 0 satisfies them, and
        // so does a clock that was just reset.
        for (int l = 0; l < locations; ++l)
            proc.invariant.push_back(chance(0.8) ? pick(1, 3) : -1);
        const int edges = pick(2, 4);
        for (int e = 0; e < edges; ++e) {
            REdge edge;
            edge.from = pick(0, locations - 1);
            edge.to = pick(0, locations - 1);
            // Two of the four outcomes give a lower bound, one an upper bound and one no guard, so
            // lower bounds are twice as frequent.
            const int own = pick(0, 3);
            if (own == 1 || own == 2)
                edge.own = {1, pick(0, 3)};
            else if (own == 3)
                edge.own = {2, pick(0, 3)};
            // The braces fix the order of the two draws from left to right, which keeps the model
            // of a seed stable.
            if (chance(0.2))
                edge.onT = {pick(1, 2), pick(1, 4)};
            if (chance(0.3))
                edge.counter = pick(0, kCounter - 1);
            edge.resetOwn = chance(0.7);
            edge.resetT = chance(0.2);
            edge.step = chance(0.3);
            proc.edges.push_back(edge);
        }
        n.processes.push_back(proc);
    }
    return n;
}

/** The explicit whole-time explorer with the extreme values of t where a condition holds. */
class Oracle
{
public:
    /** "none" when no state satisfies the condition, else the value (infinite: -1 for sup). */
    struct Extremes
    {
        // The two values below mean something only when this is set. When unbounded is set as
        // well, sup covers just the states with a finite value and must not be compared.
        bool seen = false;
        bool unbounded = false;  ///< the supremum is infinite
        int64_t sup = 0;
        int64_t inf = 0;
    };

    // Sets the value at which each clock stops counting. An invariant of 3 and a guard x0 >= 2
    // give a cap of 4. Keeps a reference to the network, which must outlive the oracle.
    Oracle(const Network& n, const Condition& c): net(n), condition(c)
    {
        const size_t count = n.processes.size();
        caps.assign(count, 0);
        int tBound = 0;
        for (size_t p = 0; p < count; ++p) {
            int m = 0;
            for (int inv : n.processes[p].invariant)
                m = std::max(m, inv);
            for (const REdge& e : n.processes[p].edges) {
                m = std::max(m, e.own.kind != 0 ? e.own.bound : 0);
                tBound = std::max(tBound, e.onT.kind != 0 ? e.onT.bound : 0);
            }
            // The bound in the query counts as a constant of x0 too. With no other constant, x0
            // would stop at 1 and satisfy x0 <= 2 forever.
            if (p == 0 && c.kind == 3)
                m = std::max(m, c.bound);
            caps[p] = m + 1;
        }
        tCap = tBound + 1;
    }

    // Builds the graph of reachable states, with delays and edges as arcs, and then evaluates it.
    // States and arcs accumulate in the object, so use a new oracle for each condition.
    Extremes explore()
    {
        // State layout: locations, v, own clocks, t (tCap = big).
        const size_t count = net.processes.size();
        // With two processes the positions are: 0 and 1 locations, 2 the counter, 3 and 4 the own
        // clocks, 5 the clock t. All zeros is the start state.
        std::vector<int> initial(2 * count + 2, 0);
        index(initial);
        // The list of states is also the work queue: index appends new states while the loop runs,
        // so the size is read afresh each time. The state is copied because appending may move the
        // vector's storage.
        for (size_t k = 0; k < states.size(); ++k) {
            const std::vector<int> s = states[k];
            // Delay by one unit.
            std::vector<int> d = s;
            bool ok = true;
            for (size_t p = 0; p < count; ++p) {
                int& x = d[count + 1 + p];
                // The cap lies above every invariant of the process, so capping cannot hide a
                // violation in the test below.
                x = std::min(x + 1, caps[p]);
                const int inv = net.processes[p].invariant[static_cast<size_t>(s[p])];
                if (inv >= 0 && x > inv)
                    ok = false;
            }
            int& t = d[2 * count + 1];
            t = std::min(t + 1, tCap);
            // The step that makes t big has weight 0, since tCap already counts it; later steps
            // weigh 1. With tCap 3, going from 2 to 3 adds nothing, while the next unit stands for
            // a real value of 4. Once all clocks are capped, a delay leads back to the same state
            // as a loop of weight 1.
            if (ok)
                link(k, index(d), s[2 * count + 1] == tCap ? 1 : 0);
            // Edges.
            for (size_t p = 0; p < count; ++p)
                for (const REdge& e : net.processes[p].edges) {
                    // Guards read the state before the updates. A big t passes each lower bound
                    // and fails each upper bound in the network, exactly as its real value would.
                    if (e.from != s[p] || !holds(e.own, s[count + 1 + p]) || !holds(e.onT, s[2 * count + 1]) ||
                        (e.counter >= 0 && s[count] != e.counter))
                        continue;
                    std::vector<int> n = s;
                    n[p] = e.to;
                    if (e.resetOwn)
                        n[count + 1 + p] = 0;
                    if (e.resetT)
                        n[2 * count + 1] = 0;
                    if (e.step)
                        n[count] = (n[count] + 1) % kCounter;
                    // Tested after the reset, so an edge may enter a location whose bound the old
                    // clock value exceeded. Other processes need no test: neither their locations
                    // nor their clocks change.
                    const int inv = net.processes[p].invariant[static_cast<size_t>(e.to)];
                    if (inv >= 0 && n[count + 1 + p] > inv)
                        continue;
                    link(k, index(n), 0);
                }
        }
        return extremes();
    }

private:
    struct Arc
    {
        size_t to;
        int weight;  ///< 1: a time step between two states where t is big
    };

    static bool holds(const Guard& g, int value)
    {
        return g.kind == 0 || (g.kind == 1 ? value >= g.bound : value <= g.bound);
    }

    // Returns the number of a state and appends it if it is new. The states and arcs vectors grow
    // together, so one number serves for both.
    size_t index(const std::vector<int>& s)
    {
        auto [it, added] = ids.emplace(s, states.size());
        if (added) {
            states.push_back(s);
            arcs.emplace_back();
        }
        return it->second;
    }

    // The target is numbered before this body runs, so arcs is indexed only after it may have
    // grown.
    void link(size_t from, size_t to, int weight) { arcs[from].push_back({to, weight}); }

    bool satisfies(const std::vector<int>& s) const
    {
        const size_t count = net.processes.size();
        switch (condition.kind) {
        case 1:
            return s[0] == condition.value;
        case 2:
            return s[count] == condition.value;
        case 3:
            return s[0] == condition.value && s[count + 1] <= condition.bound;
        default:
            return true;
        }
    }

    bool big(size_t k) const { return states[k].back() == tCap; }

    // Reads the extreme values off the finished graph. While t is below its cap the state holds
    // its exact value. For a big state the value is tCap plus the time spent since t got big,
    // taken from the longest and the shortest path starting at an entry. Since t starts at 0,
    // every big state has such a path that stays among big states.
    Extremes extremes()
    {
        const size_t n = states.size();
        // Entries: big states reached by the time step that makes t big.
        std::vector<bool> entry(n, false);
        for (size_t k = 0; k < n; ++k)
            if (!big(k))
                for (const Arc& a : arcs[k])
                    if (big(a.to))
                        entry[a.to] = true;
        // Strongly connected parts of the big states (Tarjan, iterative).
        std::vector<int> order(n, -1), low(n, 0), part(n, -1);
        // The stack holds the vertices whose part is still open. The explicit frames replace
        // recursion, so large graphs do not exhaust the call stack.
        std::vector<size_t> stack, parts;
        std::vector<bool> onStack(n, false);
        int counter = 0, partCount = 0;
        for (size_t root = 0; root < n; ++root) {
            if (!big(root) || order[root] >= 0)
                continue;
            std::vector<std::pair<size_t, size_t>> frames{{root, 0}};
            order[root] = low[root] = counter++;
            stack.push_back(root);
            onStack[root] = true;
            while (!frames.empty()) {
                // These names refer into the top frame. Pushing a frame below may invalidate them,
                // which is why the loop continues right after it.
                auto& [v, next] = frames.back();
                if (next < arcs[v].size()) {
                    const size_t w = arcs[v][next++].to;
                    if (!big(w))
                        continue;
                    if (order[w] < 0) {
                        order[w] = low[w] = counter++;
                        stack.push_back(w);
                        onStack[w] = true;
                        frames.push_back({w, 0});
                    } else if (onStack[w]) {
                        low[v] = std::min(low[v], order[w]);
                    }
                    continue;
                }
                // No vertex reachable from here leads back to an older one, so everything above
                // this vertex on the stack forms one part with it.
                if (low[v] == order[v]) {
                    for (;;) {
                        const size_t w = stack.back();
                        stack.pop_back();
                        onStack[w] = false;
                        part[w] = partCount;
                        if (w == v)
                            break;
                    }
                    ++partCount;
                }
                // Copied first, because v refers to the frame that is about to be removed.
                const size_t done = v;
                frames.pop_back();
                if (!frames.empty())
                    low[frames.back().first] = std::min(low[frames.back().first], low[done]);
            }
        }
        // Tarjan numbers the parts in reverse topological order: the highest comes first.
        constexpr int64_t none = std::numeric_limits<int64_t>::min();
        constexpr int64_t endless = std::numeric_limits<int64_t>::max();
        // The longest time from an entry, kept per part and not per state: in a part without time
        // steps all members can reach each other at no cost and share one value.
        std::vector<int64_t> longest(static_cast<size_t>(partCount), none);
        std::vector<bool> pumping(static_cast<size_t>(partCount), false);
        std::vector<std::vector<size_t>> members(static_cast<size_t>(partCount));
        for (size_t k = 0; k < n; ++k)
            if (part[k] >= 0) {
                members[static_cast<size_t>(part[k])].push_back(k);
                if (entry[k])
                    longest[static_cast<size_t>(part[k])] = 0;
                // An arc that stays inside a part lies on a cycle, a loop on one state included.
                // If it takes time, the cycle can be repeated and t grows without limit.
                for (const Arc& a : arcs[k])
                    if (part[a.to] == part[k] && a.weight == 1)
                        pumping[static_cast<size_t>(part[k])] = true;
            }
        // Going down from the highest number means that all predecessors of a part have passed on
        // their values before it passes on its own. If part 2 has an arc to part 0, part 0 was
        // closed first and is handled later.
        for (int q = partCount - 1; q >= 0; --q) {
            int64_t& here = longest[static_cast<size_t>(q)];
            if (here == none)
                continue;
            if (pumping[static_cast<size_t>(q)])
                here = endless;
            for (size_t k : members[static_cast<size_t>(q)])
                for (const Arc& a : arcs[k])
                    if (part[a.to] >= 0 && part[a.to] != q) {
                        int64_t& there = longest[static_cast<size_t>(part[a.to])];
                        // The endless value is passed on as it is, since adding a weight to the
                        // largest integer would overflow. Everything after a growing cycle is
                        // therefore endless too.
                        there = std::max(there, here == endless ? endless : here + a.weight);
                    }
        }
        // Shortest time from an entry (0-1 breadth-first search over the big states).
        std::vector<int64_t> shortest(n, endless);
        std::deque<size_t> queue;
        for (size_t k = 0; k < n; ++k)
            if (entry[k]) {
                shortest[k] = 0;
                queue.push_back(k);
            }
        while (!queue.empty()) {
            const size_t k = queue.front();
            queue.pop_front();
            // A state is queued again only when its distance strictly decreases, so the search
            // ends. Queued states have a finite distance, so the sum cannot overflow.
            for (const Arc& a : arcs[k])
                if (big(a.to) && shortest[k] + a.weight < shortest[a.to]) {
                    shortest[a.to] = shortest[k] + a.weight;
                    // Targets at the same distance go to the front and those one unit further to
                    // the back, which keeps the queue ordered by distance.
                    if (a.weight == 0)
                        queue.push_front(a.to);
                    else
                        queue.push_back(a.to);
                }
        }
        Extremes out;
        // Starting values that the first matching state replaces. They remain if no state matches,
        // or, for sup, if all matching states are unbounded.
        out.sup = std::numeric_limits<int64_t>::min();
        out.inf = std::numeric_limits<int64_t>::max();
        for (size_t k = 0; k < n; ++k) {
            if (!satisfies(states[k]))
                continue;
            out.seen = true;
            if (!big(k)) {
                out.sup = std::max<int64_t>(out.sup, states[k].back());
                out.inf = std::min<int64_t>(out.inf, states[k].back());
                continue;
            }
            // With tCap 3, a longest time of 2 and a shortest of 0, the state contributes 5 to the
            // supremum and 3 to the infimum. An endless part affects the supremum only.
            const int64_t far = longest[static_cast<size_t>(part[k])];
            if (far == endless)
                out.unbounded = true;
            else
                out.sup = std::max<int64_t>(out.sup, tCap + far);
            out.inf = std::min<int64_t>(out.inf, tCap + shortest[k]);
        }
        return out;
    }

    const Network& net;
    // Held by value, so it need not outlive the oracle as the network must.
    Condition condition;
    std::vector<int> caps;
    int tCap = 1;
    std::map<std::vector<int>, size_t> ids;
    std::vector<std::vector<int>> states;
    std::vector<std::vector<Arc>> arcs;
};

// Makes the same three picks whatever the kind, so value and bound may be drawn without being
// used. Locations are those of process 0, the only process that conditions refer to.
Condition randomCondition(std::mt19937& rng, const Network& n)
{
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Condition c;
    c.kind = pick(0, 3);
    const int locations = static_cast<int>(n.processes[0].invariant.size());
    c.value = c.kind == 2 ? pick(0, kCounter - 1) : pick(0, locations - 1);
    c.bound = pick(0, 2);
    return c;
}

// Gives for example sup{v == 1}: t, or inf: t without braces when the condition is empty.
std::string query(const char* word, const Condition& c)
{
    const std::string condition = c.text();
    return std::string(word) + (condition.empty() ? "" : "{" + condition + "}") + ": t";
}

// Asks the checker for both extremes under each random condition and compares them with the
// oracle: 24 networks, 3 conditions and 2 queries make 144 checks.
TEST(GrowingClocksOracle, SupremumAndInfimumOfRandomNetworks)
{
    constexpr int kNetworks = 24;
    constexpr int kConditions = 3;
    constexpr int kBudget = 20000;
    // Counted once per condition, not per query. The final expectation divides in integers, 72 /
    // 10 = 7, so at least 8 conditions must have an infinite supremum.
    int unbounded = 0;
    int failedChecks = 0;
    for (int seed = 1; seed <= kNetworks; ++seed) {
        std::mt19937 rng(static_cast<uint32_t>(seed));
        const Network net = randomNetwork(rng);
        VerificationOptions options = baseOptions();
        // Every other network keeps traces (the parents then come from the trace store)
        // and is searched depth first.
        options.traceKind = seed % 2 == 0 ? 1 : 0;
        options.searchOrder = seed % 2 == 0 ? 1 : 0;
        const std::string text = net.text();
        // One checker answers all six queries of a network, so the test also covers repeated
        // queries on the same model.
        Checked checked(text, options);
        for (int k = 0; k < kConditions; ++k) {
            const Condition condition = randomCondition(rng, net);
            // A new oracle for each condition, because the cap of x0 can depend on the bound in
            // the condition.
            const Oracle::Extremes expected = Oracle(net, condition).explore();
            unbounded += expected.unbounded ? 1 : 0;
            for (const char* word : {"sup", "inf"}) {
                const std::string q = query(word, condition);
                SCOPED_TRACE("seed " + std::to_string(seed) + ": " + q + "\n" + text);
                // One query can fail several expectations. Comparing the number of recorded
                // results before and after counts it once in failedChecks.
                const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
                const checker_testing::Outcome got = checked.checkWithin(q, kBudget);
                if (got.interrupted) {
                    ADD_FAILURE() << "the search did not end within " << kBudget << " states";
                } else if (got.job) {
                    const SupInfRecord record = checked.checker->getSupInfTable().at(0);
                    EXPECT_EQ(got.status, QUERY_SATISFIED);
                    // Whether the condition was ever met is compared first; the values are
                    // compared only if the oracle met it, as they have no meaning otherwise.
                    EXPECT_EQ(record.seen != 0, expected.seen);
                    if (expected.seen && std::string(word) == "sup") {
                        // The checker's records hold encoded bounds, so the expected number is
                        // encoded as a non-strict bound before the comparison, while the message
                        // shows the plain number.
                        const int32_t want = expected.unbounded ? dbm::kInfinity
                                                                : dbm::boundLe(static_cast<int32_t>(expected.sup));
                        EXPECT_EQ(record.supValue, want) << "expected " << (expected.unbounded ? -1 : expected.sup);
                    } else if (expected.seen) {
                        EXPECT_EQ(record.infValue, dbm::boundLe(static_cast<int32_t>(expected.inf)))
                            << "expected " << expected.inf;
                    }
                }
                if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > failuresBefore)
                    ++failedChecks;
            }
        }
    }
    EXPECT_EQ(failedChecks, 0) << "of " << kNetworks * kConditions * 2 << " checks";
    // The family must exercise clocks that grow without bound.
    EXPECT_GT(unbounded, kNetworks * kConditions / 10);
}

} // namespace growing_clocks_oracle_test
