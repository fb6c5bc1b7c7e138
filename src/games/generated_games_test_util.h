#pragma once
// Random games of the strategy tests (header only, the standard library alone): a writer of
// the XML form of templates, locations and edges, and the generators of the game shapes the
// tests of plays, searches and runs under strategies ask. Every generator draws from the
// random engine it is given in a fixed order, so a seed names the same games in every test.

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace generated_games {

/** An integer drawn uniformly from [lo, hi]. */
class Pick
{
public:
    explicit Pick(std::mt19937& rng): rng(rng) {}
    int operator()(int lo, int hi) const { return std::uniform_int_distribution<int>(lo, hi)(rng); }

private:
    std::mt19937& rng;
};

/** Writes an edge from location id `from` to `to`, with the guard (XML-escaped, none when
 * empty), the synchronisation (none when empty) and the assignment (none when empty), of the
 * controller's or the environment's. */
inline void writeEdge(std::ostream& xml, const std::string& from, const std::string& to, bool controllable,
                      const std::string& guard, const std::string& assignment, const std::string& sync = "")
{
    xml << "<transition" << (controllable ? "" : " controllable=\"false\"") << "><source ref=\"" << from
        << "\"/><target ref=\"" << to << "\"/>";
    if (!guard.empty())
        xml << "<label kind=\"guard\">" << guard << "</label>";
    if (!sync.empty())
        xml << "<label kind=\"synchronisation\">" << sync << "</label>";
    if (!assignment.empty())
        xml << "<label kind=\"assignment\">" << assignment << "</label>";
    xml << "</transition>";
}

/** Closes the document with the system of the templates T0 .. T(processes - 1). */
inline void writeSystem(std::ostream& xml, int processes)
{
    xml << "<system>system T0";
    for (int p = 1; p < processes; ++p)
        xml << ", T" << p;
    xml << ";</system></nta>";
}

/** A guard on x drawn among four shapes: a strict bound x > c, a point x == c, a window
 * c <= x <= c + w (w from [minWidth, maxWidth], drawn only when they differ) and nothing. */
inline std::string randomGuard(const Pick& pick, int c, int minWidth, int maxWidth)
{
    switch (pick(0, 3)) {
    case 0:
        return "x &gt; " + std::to_string(c);
    case 1:
        return "x == " + std::to_string(c);
    case 2: {
        const int width = minWidth == maxWidth ? minWidth : pick(minWidth, maxWidth);
        return "x &gt;= " + std::to_string(c) + " &amp;&amp; x &lt;= " + std::to_string(c + width);
    }
    default:
        return "";
    }
}

/** Adds a label to every location of the document: label(at) is written right after the
 * location's name, at is the offset of the name's closing tag (the label may be empty). */
template<typename Label>
void labelLocations(std::string& xml, Label label)
{
    const std::string close = "</name></location>";
    for (size_t at = xml.find(close); at != std::string::npos; at = xml.find(close, at + 1))
        xml.insert(at + 7, label(at));
}

/** Gives every location the exit rate 1, which random runs need and the games do not read. */
inline void addExitRates(std::string& xml)
{
    labelLocations(xml, [](size_t) { return std::string("<label kind=\"exponentialrate\">1</label>"); });
}

/** The largest n such that locations L0 .. L(n-1) occur in the document. */
inline int countLocations(const std::string& xml)
{
    int n = 0;
    while (xml.find("<name>L" + std::to_string(n) + "</name>") != std::string::npos)
        ++n;
    return n;
}

struct GeneratedGame
{
    std::string xml;
    std::vector<std::string> bad;   ///< the predicates the safety strategies avoid
    std::vector<std::string> goal;  ///< the predicates the reachability strategies reach
    bool acyclic = false;           ///< every edge leads to a location of a higher index
};

struct GeneratedEdge
{
    int source = 0;
    int target = 0;
    bool controllable = false;
    int low = -1;         ///< x >= low (x > low when strict); -1: no lower bound
    bool strict = false;
    int high = -1;        ///< x <= high; -1: no upper bound
    bool reset = false;   ///< x = 0
};

/** A random game: one to three processes, each with its own clock x, two to four locations
 * (some with an invariant x <= c) and two to five edges, each controllable or not, guarded
 * by a lower bound (strict or not), an upper bound, both or nothing, resetting x or not.
 * Every process but the first may be guarded by lower bounds alone and have no invariant:
 * nothing in the model then bounds its clock from above. The first process is sometimes a
 * deadline (below), with "T0.L3" among the states avoided and "T0.L2" among the goals. In an
 * acyclic game every edge leads to a location of a higher index, so that every play takes
 * finitely many steps. */
inline GeneratedGame generate(std::mt19937& rng)
{
    const Pick pick(rng);
    GeneratedGame game;
    game.acyclic = pick(0, 1) == 0;
    const int processes = pick(0, 3) == 0 ? 1 : pick(2, 3);
    std::vector<int> locations;
    bool deadlineGame = false;
    std::ostringstream xml;
    xml << "<nta>";
    for (int p = 0; p < processes; ++p) {
        // The first process is sometimes a deadline: the environment moves it from L0, which
        // it must leave by x = c, to L1 (resetting x); from there the controller may move it
        // to L2 from x = b on, and the environment to L3 from a later x on.
        const bool deadline = p == 0 && pick(0, 1) == 0;
        deadlineGame = deadlineGame || deadline;
        const int n = deadline ? 4 : pick(2, 4);
        locations.push_back(n);
        const bool lowerOnly = p > 0 && pick(0, 1) == 0;
        std::vector<int> bound(n, -1);  // invariant x <= bound, or -1
        std::vector<GeneratedEdge> edges;
        if (deadline) {
            bound[0] = pick(2, 4);
            const int b = pick(1, 2);
            edges.push_back({0, 1, false, pick(1, bound[0]), false, -1, true});
            edges.push_back({1, 2, true, b, false, -1, false});
            edges.push_back({1, 3, false, b + pick(1, 2), false, -1, false});
        } else {
            for (int l = 0; l < n; ++l)
                if (!lowerOnly && pick(0, 9) < 4)
                    bound[l] = pick(1, 4);
        }
        const int extra = deadline ? pick(0, 2) : pick(2, 5);
        for (int i = 0; i < extra; ++i) {
            GeneratedEdge e;
            e.source = game.acyclic || deadline ? pick(0, n - 2) : pick(0, n - 1);
            e.target = game.acyclic || deadline ? pick(e.source + 1, n - 1) : pick(0, n - 1);
            e.controllable = pick(0, 1) == 0;
            const int low = pick(0, 3);
            switch (lowerOnly ? 3 : pick(0, 4)) {
            case 0:
                break;
            case 1:
                e.high = low + pick(0, 1);
                break;
            case 2:
                e.low = low;
                e.high = low + pick(0, 2);
                break;
            default:
                e.low = low;
                e.strict = pick(0, 3) == 0;
                break;
            }
            e.reset = pick(0, 9) < 4;
            edges.push_back(e);
        }

        xml << "<template><name>T" << p << "</name><declaration>clock x;</declaration>";
        for (int l = 0; l < n; ++l) {
            xml << "<location id=\"p" << p << "l" << l << "\"><name>L" << l << "</name>";
            if (bound[l] >= 0)
                xml << "<label kind=\"invariant\">x &lt;= " << bound[l] << "</label>";
            xml << "</location>";
        }
        xml << "<init ref=\"p" << p << "l0\"/>";
        const std::string id = "p" + std::to_string(p) + "l";
        for (const GeneratedEdge& e : edges) {
            std::string guard;
            if (e.low >= 0)
                guard = std::string(e.strict ? "x &gt; " : "x &gt;= ") + std::to_string(e.low);
            if (e.high >= 0)
                guard += (guard.empty() ? "" : " &amp;&amp; ") + std::string("x &lt;= ") + std::to_string(e.high);
            writeEdge(xml, id + std::to_string(e.source), id + std::to_string(e.target), e.controllable, guard,
                      e.reset ? "x = 0" : "");
        }
        xml << "</template>";
    }
    writeSystem(xml, processes);
    game.xml = xml.str();

    // A location of some process other than its initial one, sometimes with a clock bound or
    // together with a location of another process.
    auto place = [&]() {
        const int p = pick(0, processes - 1);
        const std::string at = "T" + std::to_string(p) + ".L" + std::to_string(pick(1, locations[p] - 1));
        switch (pick(0, 5)) {
        case 0:
            return at + " && T" + std::to_string(p) + ".x >= " + std::to_string(pick(1, 3));
        case 1: {
            const int q = pick(0, processes - 1);
            return at + " || T" + std::to_string(q) + ".L" + std::to_string(pick(1, locations[q] - 1));
        }
        default:
            return at;
        }
    };
    if (deadlineGame) {
        game.bad.push_back("T0.L3");
        game.goal.push_back("T0.L2");
    }
    for (int i = 0; i < 3; ++i)
        game.bad.push_back(place());
    for (int i = 0; i < 2; ++i)
        game.goal.push_back(place());
    return game;
}

/** A random game of the shapes where a play under a reachability strategy must move at the
 * right time: process T0 (clock x, locations L0..L(n-1), none with an invariant) has
 * controllable moves that open with a strict bound (x > c), at a point (x == c) or in a window,
 * and environment loops that reset x from some x on (x >= c, x = 0), some on its own
 * locations; sometimes a second process T1 (clock x) has an uncontrollable edge, guarded or
 * not, and a controllable one back. The goals are windows (T0.Lk && T0.x >= a && T0.x <= b),
 * points (T0.Lk && T0.x == a) and strict bounds (T0.Lk && T0.x > a) of T0's clock, sometimes
 * with a location of T1; the avoided states are locations of T0 with or without a bound. */
inline GeneratedGame generateTimedMoves(std::mt19937& rng)
{
    const Pick pick(rng);
    GeneratedGame game;
    const int n = pick(2, 4);
    const bool second = pick(0, 1) == 0;
    std::ostringstream xml;
    xml << "<nta><template><name>T0</name><declaration>clock x;</declaration>";
    for (int l = 0; l < n; ++l)
        xml << "<location id=\"a" << l << "\"><name>L" << l << "</name></location>";
    xml << "<init ref=\"a0\"/>";
    const int moves = pick(2, 5);
    for (int i = 0; i < moves; ++i) {
        const int from = pick(0, n - 1);
        const int to = pick(0, n - 1);
        const int c = pick(0, 3);
        const std::string guard = randomGuard(pick, c, 0, 2);
        writeEdge(xml, "a" + std::to_string(from), "a" + std::to_string(to), true, guard,
                  pick(0, 2) == 0 ? "x = 0" : "");
    }
    const int loops = pick(1, 2);
    for (int i = 0; i < loops; ++i) {
        const int at = pick(0, n - 1);
        const int to = pick(0, 2) == 0 ? pick(0, n - 1) : at;
        writeEdge(xml, "a" + std::to_string(at), "a" + std::to_string(to), false,
                  "x &gt;= " + std::to_string(pick(1, 3)), "x = 0");
    }
    xml << "</template>";
    if (second) {
        xml << "<template><name>T1</name><declaration>clock x;</declaration>"
               "<location id=\"b0\"><name>L0</name></location><location id=\"b1\"><name>L1</name></location>"
               "<init ref=\"b0\"/>";
        const std::string guard = pick(0, 1) == 0 ? "" : "x &gt;= " + std::to_string(pick(1, 3));
        writeEdge(xml, "b0", "b1", false, guard, pick(0, 1) == 0 ? "x = 0" : "");
        if (pick(0, 1) == 0)
            writeEdge(xml, "b1", "b0", true, "x &gt; " + std::to_string(pick(0, 2)), "x = 0");
        xml << "</template>";
    }
    xml << "<system>system T0" << (second ? ", T1" : "") << ";</system></nta>";
    game.xml = xml.str();

    auto at = [&]() { return "T0.L" + std::to_string(pick(1, n - 1)); };
    for (int i = 0; i < 3; ++i) {
        const int a = pick(0, 3);
        std::string goal;
        switch (pick(0, 2)) {
        case 0:
            goal = at() + " && T0.x >= " + std::to_string(a) + " && T0.x <= " + std::to_string(a + pick(0, 2));
            break;
        case 1:
            goal = at() + " && T0.x == " + std::to_string(a);
            break;
        default:
            goal = at() + " && T0.x > " + std::to_string(a);
            break;
        }
        if (second && pick(0, 3) == 0)
            goal = "(" + goal + ") || T1.L1";
        game.goal.push_back(goal);
    }
    for (int i = 0; i < 2; ++i)
        game.bad.push_back(pick(0, 1) == 0 ? at() : at() + " && T0.x > " + std::to_string(pick(1, 3)));
    return game;
}

/** A game of a controller's chain beside an environment's process:
 * - P walks a chain L0 -> L1 -> ... -> Lk by controllable edges (x >= a, a <= c, resetting
 *   x); every location of the chain but Lk has the invariant x <= c, so P leaves it within c
 *   of entering it, whatever anyone does. The environment may skip ahead along the chain
 *   (forward edges only) and may move P to Bad (x >= e), from where no edge leads on. Lk
 *   has no edge and no invariant.
 * - Q (the second process) is the environment's alone: M0 -> M1 when y >= b, and maybe back
 *   to M0 resetting y (a loop), maybe under an invariant that makes it move.
 * So every play that does not end in Bad reaches Lk by time C = c(L0) + ... + c(Lk-1), and
 * Lk && x >= d by time C + d: bound is C + d + 1 (one unit for the rounding tolerance of
 * delays). */
struct RunGame
{
    std::string xml;
    int chain = 0;          ///< k: P's chain is L0 .. Lk
    int bound = 0;          ///< B of the goal with the clock bound (the largest of the goals)
    int wait = 0;           ///< d of the goal "P.Lk && P.x >= d"
    bool bad = false;       ///< the environment may move P to Bad
    std::vector<std::string> goals;
};

inline RunGame generateRunGame(std::mt19937& rng)
{
    const Pick pick(rng);
    RunGame game;
    game.chain = pick(1, 3);
    game.bad = pick(0, 1) == 0;
    game.wait = pick(1, 2);
    const int k = game.chain;
    std::ostringstream xml;
    xml << "<nta><template><name>P</name><declaration>clock x;</declaration>";
    int total = 0;
    std::vector<int> c(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) {
        c[static_cast<size_t>(i)] = pick(1, 3);
        total += c[static_cast<size_t>(i)];
        xml << "<location id=\"l" << i << "\"><name>L" << i << "</name><label kind=\"invariant\">x &lt;= "
            << c[static_cast<size_t>(i)] << "</label></location>";
    }
    xml << "<location id=\"l" << k << "\"><name>L" << k
        << "</name><label kind=\"exponentialrate\">1</label></location>";
    if (game.bad)
        xml << "<location id=\"bad\"><name>Bad</name><label kind=\"exponentialrate\">1</label></location>";
    xml << "<init ref=\"l0\"/>";
    auto edge = [&xml](bool controllable, const std::string& from, const std::string& to, int low, bool reset) {
        writeEdge(xml, from, to, controllable, low > 0 ? "x &gt;= " + std::to_string(low) : "", reset ? "x = 0" : "");
    };
    for (int i = 0; i < k; ++i) {
        const int ci = c[static_cast<size_t>(i)];
        const std::string from = "l" + std::to_string(i);
        edge(true, from, "l" + std::to_string(i + 1), pick(0, ci), true);
        if (pick(0, 2) == 0)  // the environment skips ahead
            edge(false, from, "l" + std::to_string(pick(i + 1, k)), pick(0, ci), true);
        if (game.bad && pick(0, 1) == 0)
            edge(false, from, "bad", pick(1, ci), false);
    }
    xml << "</template>";

    // Q: the environment's own process.
    const int b = pick(0, 2);
    xml << "<template><name>Q</name><declaration>clock y;</declaration><location id=\"m0\"><name>M0</name>";
    if (pick(0, 1) == 0)
        xml << "<label kind=\"invariant\">y &lt;= " << b + 1 << "</label>";
    else
        xml << "<label kind=\"exponentialrate\">1</label>";
    xml << "</location><location id=\"m1\"><name>M1</name><label kind=\"exponentialrate\">1</label></location>"
        << "<init ref=\"m0\"/>";
    writeEdge(xml, "m0", "m1", false, b > 0 ? "y &gt;= " + std::to_string(b) : "", "");
    if (pick(0, 1) == 0)
        writeEdge(xml, "m1", "m0", false, "", "y = 0");
    xml << "</template><system>system P, Q;</system></nta>";
    game.xml = xml.str();

    const std::string last = "P.L" + std::to_string(k);
    game.goals = {last, last + " && P.x >= " + std::to_string(game.wait), last + " || Q.M1"};
    game.bound = total + game.wait + 1;
    return game;
}

/** A game of the shapes that decide what a run does after its goal and inside a safety
 * strategy's zones. P (clock x) walks locations L0 .. L(n-1): L0 has exit rate 1 and no
 * invariant; each other location either has exit rate 1 or the invariant x <= c, is entered
 * only by edges that reset x (so that its invariant holds on entry), and then has an edge out
 * guarded by x < c, closed where the invariant ends (a run that waits to the end of the
 * invariant finds no edge: only a move inside [0, c) goes on, which every run without a
 * strategy makes). The controller moves L0 -> L1 resetting x, and L1 -> L2 (or back) while
 * x < c (x < 3 without invariant): the goals P.L1 && P.x > a and P.L1 && 1 <= P.x <= 2 are met
 * while time passes in L1, and P.L1 && 0 < P.x < b is avoided only by leaving L1 at x = 0.
 * Further edges of both players are guarded by strict bounds, points,
 * windows or nothing, some resetting x, and the environment has loops that reset x from some
 * x on, some out of the goals. Sometimes Q (clock y) is beside it: the controller may move Q0
 * -> Q1 at y == c, the environment Q0 -> Q2 -> Q1. The goals are strict bounds met while time
 * passes (P.Lk && P.x > a), windows and locations; the avoided states are open windows
 * (P.Lk && P.x > a && P.x < b) and locations. */
struct AfterGoalGame
{
    std::string xml;
    std::vector<std::string> goals;
    std::vector<std::string> avoided;
};

inline AfterGoalGame generateAfterGoal(std::mt19937& rng)
{
    const Pick pick(rng);
    AfterGoalGame game;
    const int n = pick(2, 4);
    std::vector<int> bound(static_cast<size_t>(n), -1);  // invariant x <= bound, or -1
    for (int l = 1; l < n; ++l)
        if (pick(0, 1) == 0)
            bound[static_cast<size_t>(l)] = pick(2, 4);
    std::ostringstream xml;
    xml << "<nta><template><name>P</name><declaration>clock x;</declaration>";
    for (int l = 0; l < n; ++l) {
        xml << "<location id=\"a" << l << "\"><name>L" << l << "</name>";
        if (bound[static_cast<size_t>(l)] >= 0)
            xml << "<label kind=\"invariant\">x &lt;= " << bound[static_cast<size_t>(l)] << "</label>";
        else
            xml << "<label kind=\"exponentialrate\">1</label>";
        xml << "</location>";
    }
    xml << "<init ref=\"a0\"/>";
    auto edge = [&](int from, int to, bool controllable, const std::string& guard, bool reset) {
        // An edge into a location with an invariant resets x: the invariant holds on entry.
        reset = reset || bound[static_cast<size_t>(to)] >= 0;
        writeEdge(xml, "a" + std::to_string(from), "a" + std::to_string(to), controllable, guard,
                  reset ? "x = 0" : "");
    };
    // The controller's way into L1, whose goals and avoided windows the queries ask most.
    edge(0, 1, true, "", true);
    for (int l = 1; l < n; ++l)
        if (bound[static_cast<size_t>(l)] >= 0 || l == 1)
            edge(l, l == 1 ? (l + 1) % n : pick(0, n - 1), l == 1 || pick(0, 2) != 0,
                 "x &lt; " + std::to_string(bound[static_cast<size_t>(l)] >= 0 ? bound[static_cast<size_t>(l)] : 3),
                 pick(0, 2) == 0);
    const int moves = pick(2, 4);
    for (int i = 0; i < moves; ++i) {
        const int from = pick(0, n - 1);
        // Guards of edges out of a location with an invariant open before its end.
        const int top = bound[static_cast<size_t>(from)] >= 0 ? bound[static_cast<size_t>(from)] - 1 : 3;
        const int c = pick(0, top);
        const std::string guard = randomGuard(pick, c, 1, 1);
        edge(from, pick(0, n - 1), pick(0, 1) == 0, guard, pick(0, 2) == 0);
    }
    const int loops = pick(1, 2);
    for (int i = 0; i < loops; ++i) {
        const int at = pick(0, n - 1);
        const int top = bound[static_cast<size_t>(at)] >= 0 ? bound[static_cast<size_t>(at)] : 3;
        edge(at, pick(0, 2) == 0 ? pick(0, n - 1) : at, false, "x &gt;= " + std::to_string(pick(1, top)), true);
    }
    xml << "</template>";
    const bool second = pick(0, 1) == 0;
    if (second)
        xml << "<template><name>Q</name><declaration>clock y;</declaration>"
               "<location id=\"q0\"><name>Q0</name><label kind=\"exponentialrate\">1</label></location>"
               "<location id=\"q1\"><name>Q1</name><label kind=\"exponentialrate\">1</label></location>"
               "<location id=\"q2\"><name>Q2</name><label kind=\"exponentialrate\">1</label></location>"
               "<init ref=\"q0\"/>"
               "<transition><source ref=\"q0\"/><target ref=\"q1\"/><label kind=\"guard\">y == "
            << pick(1, 3)
            << "</label></transition>"
               "<transition controllable=\"false\"><source ref=\"q0\"/><target ref=\"q2\"/></transition>"
               "<transition controllable=\"false\"><source ref=\"q2\"/><target ref=\"q1\"/></transition>"
               "</template>";
    xml << "<system>system P" << (second ? ", Q" : "") << ";</system></nta>";
    game.xml = xml.str();

    auto at = [&]() { return "P.L" + std::to_string(pick(1, n - 1)); };
    game.goals.push_back("P.L1 && P.x > " + std::to_string(pick(0, 1)));
    game.goals.push_back("P.L1 && P.x >= 1 && P.x <= 2");
    game.avoided.push_back("P.L1 && P.x > 0 && P.x < " + std::to_string(pick(1, 2)));
    for (int i = 0; i < 2; ++i) {
        const int a = pick(0, 3);
        switch (pick(0, 2)) {
        case 0:
            game.goals.push_back(at() + " && P.x > " + std::to_string(a));
            break;
        case 1:
            game.goals.push_back(at() + " && P.x >= " + std::to_string(a) + " && P.x <= " + std::to_string(a + 1));
            break;
        default:
            game.goals.push_back(at());
            break;
        }
    }
    for (int i = 0; i < 1; ++i) {
        const int a = pick(0, 2);
        game.avoided.push_back(at() + " && P.x > " + std::to_string(a) + " && P.x < " + std::to_string(a + pick(1, 2)));
    }
    game.avoided.push_back(at());
    return game;
}


/** One clock constraint of a location: x op c (op empty: the location alone). */
struct Atom
{
    int location = 0;
    std::string op;  ///< "", ">", ">=", "<=", "<", "=="
    int c = 0;
};

/** A disjunction of atoms, over process P's locations and the clock x. */
struct Predicate
{
    std::vector<Atom> atoms;

    /** Holds at location l with x = half / 2. */
    bool holds(int l, int half) const
    {
        for (const Atom& a : atoms) {
            if (a.location != l)
                continue;
            const int twice = 2 * a.c;
            if (a.op.empty() || (a.op == ">" && half > twice) || (a.op == ">=" && half >= twice) ||
                (a.op == "<=" && half <= twice) || (a.op == "<" && half < twice) || (a.op == "==" && half == twice))
                return true;
        }
        return false;
    }
    /** The query text, with the locations named by names. */
    std::string text(const std::vector<std::string>& names) const
    {
        std::string out;
        for (const Atom& a : atoms) {
            out += out.empty() ? "(" : " || (";
            out += "P." + names[static_cast<size_t>(a.location)];
            if (!a.op.empty())
                out += " && x " + a.op + " " + std::to_string(a.c);
            out += ")";
        }
        return out;
    }
};

/** An edge of a one-clock game: guard low <= x (strict: low < x) and x <= high, -1 for none. */
struct ClockEdge
{
    int source = 0;
    int target = 0;
    bool controllable = true;
    int low = -1;
    bool strict = false;
    int high = -1;
    bool reset = false;

    bool enabled(int half) const
    {
        return (low < 0 || (strict ? half > 2 * low : half >= 2 * low)) && (high < 0 || half <= 2 * high);
    }
    std::string guard() const
    {
        std::string g;
        if (low >= 0)
            g = std::string(strict ? "x &gt; " : "x &gt;= ") + std::to_string(low);
        if (high >= 0)
            g += (g.empty() ? "" : " &amp;&amp; ") + std::string("x &lt;= ") + std::to_string(high);
        return g;
    }
};

/** A game of one process P and one clock x, kept as data so that a test can explore its plays
 * by itself: locations with invariants x <= bound (-1: none) and guarded edges. */
struct ClockGame
{
    std::vector<std::string> names;
    std::vector<int> bound;
    std::vector<ClockEdge> edges;
    int largest = 0;  ///< the largest constant of the game and its queries

    std::string xml() const
    {
        std::ostringstream out;
        out << "<nta><declaration>clock x;</declaration><template><name>P</name>";
        for (size_t l = 0; l < names.size(); ++l) {
            out << "<location id=\"l" << l << "\"><name>" << names[l] << "</name>";
            if (bound[l] >= 0)
                out << "<label kind=\"invariant\">x &lt;= " << bound[l] << "</label>";
            out << "</location>";
        }
        out << "<init ref=\"l0\"/>";
        for (const ClockEdge& e : edges)
            writeEdge(out, "l" + std::to_string(e.source), "l" + std::to_string(e.target), e.controllable, e.guard(),
                      e.reset ? "x = 0" : "");
        out << "</template><system>system P;</system></nta>";
        return out.str();
    }
};

/** A game whose reachability strategy has one way of meeting its goal G: P walks a chain of
 * one or two locations A0 (A1), each with an invariant x <= c, by controllable edges from
 * x >= a (a <= c) that reset x, the last into G; the environment may skip from A0 to G (also
 * resetting x). So every play under a won "control: A<> P.G" enters G with x = 0, and from
 * there it is free. After G come one or two locations C1 (C2), G and the Cs with or without an
 * invariant, and two to four edges among them of either player, guarded by nothing, a lower
 * bound (strict or not), an upper bound or a point, resetting x or not. Every constant is at
 * most 3. */
inline ClockGame generateAfterGoalChain(std::mt19937& rng)
{
    const Pick pick(rng);
    ClockGame game;
    game.largest = 3;
    const int chain = pick(1, 2);
    const int after = pick(1, 2);
    for (int i = 0; i < chain; ++i) {
        game.names.push_back("A" + std::to_string(i));
        game.bound.push_back(pick(1, 3));
    }
    const int goal = chain;
    game.names.push_back("G");
    game.bound.push_back(pick(0, 1) == 0 ? pick(1, 3) : -1);
    for (int i = 1; i <= after; ++i) {
        game.names.push_back("C" + std::to_string(i));
        game.bound.push_back(pick(0, 2) == 0 ? pick(1, 3) : -1);
    }
    for (int i = 0; i < chain; ++i) {
        ClockEdge e;
        e.source = i;
        e.target = i + 1;
        e.low = pick(0, game.bound[static_cast<size_t>(i)]);
        e.reset = true;
        game.edges.push_back(e);
    }
    if (chain == 2 && pick(0, 1) == 0)
        game.edges.push_back({0, goal, false, pick(0, 1), false, -1, true});
    const int free = static_cast<int>(game.names.size()) - goal;
    const int edges = pick(2, 4);
    for (int i = 0; i < edges; ++i) {
        ClockEdge e;
        e.source = goal + pick(0, free - 1);
        e.target = goal + pick(0, free - 1);
        e.controllable = pick(0, 1) == 0;
        const int c = pick(0, 3);
        switch (pick(0, 4)) {
        case 0:
            break;
        case 1:
            e.low = c;
            break;
        case 2:
            e.low = c;
            e.strict = true;
            break;
        case 3:
            e.high = c;
            break;
        default:
            e.low = c;
            e.high = c;
            break;
        }
        e.reset = pick(0, 2) == 0;
        game.edges.push_back(e);
    }
    return game;
}

/** A game of generateAfterGoalWindow: its goal is G with x inside [low, high] (-1: no bound). */
struct WindowGoalGame
{
    ClockGame game;
    int low = -1;
    int high = -1;

    /** The goal's query text, "P.G" with its bounds of x. */
    std::string goal() const
    {
        std::string text = "P.G";
        if (low >= 0)
            text += " && x >= " + std::to_string(low);
        if (high >= 0)
            text += " && x <= " + std::to_string(high);
        return text;
    }
};

/** The chain games of generateAfterGoalChain with a goal that is a window of G's clock rather
 * than all of G: G with x >= a (a from 1 to 3), G with x <= b (b from 0 to 2) or both
 * (a <= x <= a + w). Every play under a won "control: A<> goal" still enters G with x = 0:
 * - with a lower bound a, G's invariant (if any) is at least a and every edge out of G opens
 *   at x >= a at the earliest (its lower bound raised to a where it was below), so the play
 *   can only wait in G until x = a, where it meets the goal and is free; before a, the plays
 *   the strategy allows in G are the model's (time passing alone);
 * - with an upper bound alone, the play meets the goal on entering G and is free at once,
 *   and time goes on past b as the model lets it.
 * So in both the plays the strategy allows from (G, x = 0) are the model's, while the
 * strategy's own rules cover only the goal's window of G. */
inline WindowGoalGame generateAfterGoalWindow(std::mt19937& rng)
{
    WindowGoalGame out;
    out.game = generateAfterGoalChain(rng);
    const Pick pick(rng);
    switch (pick(0, 2)) {
    case 0:
        out.low = pick(1, 3);
        break;
    case 1:
        out.high = pick(0, 2);
        break;
    default:
        out.low = pick(1, 2);
        out.high = out.low + pick(0, 1);
        break;
    }
    ClockGame& game = out.game;
    int goal = 0;
    while (game.names[static_cast<size_t>(goal)] != "G")
        ++goal;
    if (out.low >= 0) {
        int& bound = game.bound[static_cast<size_t>(goal)];
        if (bound >= 0 && bound < out.low)
            bound = pick(out.low, 3);
        for (ClockEdge& e : game.edges) {
            if (e.source != goal || e.low >= out.low)
                continue;
            e.low = out.low;
            e.strict = false;
            if (e.high >= 0 && e.high < e.low)
                e.high = e.low;
        }
    }
    return out;
}

/** A game aimed at the moments where time cannot pass under a won strategy: two or three
 * processes T0 .. T2, each with its own clock x and one to three locations L0 .. L2. A location
 * has the invariant x <= c (c from 1 to 3) or an exit rate; each process has loops of either
 * player at its locations (no guard, an upper bound x <= c, a strict lower bound x > c or a point
 * x == c; no update or x = 0), sometimes a cycle L0 -> L1 -> L0 of the controller's or the
 * environment's (x = 0 on either edge or both: after the first round of two resets each writes
 * the value x has), and edges
 * out of a location with an invariant x <= c guarded by x < c (closed where the invariant ends)
 * or by the point x == c; some edges lead on by x > c beside an upper-bounded loop (a loop that
 * closes as another edge opens). Every location has exit rate 1 unless it has an invariant. The
 * avoided states are locations and open or closed windows of T0's clock (T0.Lk && T0.x > c), the
 * goals locations and strict bounds of T0's clock. */
inline GeneratedGame generateBoundaryGame(std::mt19937& rng)
{
    const Pick pick(rng);
    GeneratedGame game;
    const int processes = pick(2, 3);
    std::vector<int> counts;
    std::ostringstream xml;
    xml << "<nta>";
    for (int p = 0; p < processes; ++p) {
        const int n = pick(1, 3);
        counts.push_back(n);
        std::vector<int> bound(static_cast<size_t>(n), -1);
        for (int l = 0; l < n; ++l)
            if (pick(0, 2) == 0)
                bound[static_cast<size_t>(l)] = pick(1, 3);
        xml << "<template><name>T" << p << "</name><declaration>clock x;</declaration>";
        for (int l = 0; l < n; ++l) {
            xml << "<location id=\"b" << p << "l" << l << "\"><name>L" << l << "</name>";
            if (bound[static_cast<size_t>(l)] >= 0)
                xml << "<label kind=\"invariant\">x &lt;= " << bound[static_cast<size_t>(l)] << "</label>";
            else
                xml << "<label kind=\"exponentialrate\">1</label>";
            xml << "</location>";
        }
        xml << "<init ref=\"b" << p << "l0\"/>";
        const std::string id = "b" + std::to_string(p) + "l";
        auto at = [&](int l) { return id + std::to_string(l); };
        // An edge into another location with an invariant resets x, so that the invariant holds
        // on entry (the model's own runs then reach no invalid state).
        auto put = [&](int from, int to, bool controllable, const std::string& guard, const std::string& update) {
            const bool reset = from != to && bound[static_cast<size_t>(to)] >= 0;
            writeEdge(xml, at(from), at(to), controllable, guard, reset ? "x = 0" : update);
        };
        // Loops: guard shapes, resets (to 0, or none).
        const int loops = pick(1, 2);
        for (int i = 0; i < loops; ++i) {
            const int l = pick(0, n - 1);
            const int c = pick(0, 3);
            std::string guard;
            switch (pick(0, 3)) {
            case 0:
                break;
            case 1:
                guard = "x &lt;= " + std::to_string(c);
                break;
            case 2:
                guard = "x &gt; " + std::to_string(c);
                break;
            default:
                guard = "x == " + std::to_string(c);
                break;
            }
            put(l, l, pick(0, 1) == 0, guard, pick(0, 2) == 0 ? "x = 0" : "");
        }
        if (n >= 2 && pick(0, 1) == 0) {
            // A cycle of locations; with resets it comes back with x = 0 each time.
            const bool controllable = pick(0, 2) != 0;
            put(0, 1, controllable, "", pick(0, 1) == 0 ? "x = 0" : "");
            put(1, 0, controllable, "", pick(0, 1) == 0 ? "x = 0" : "");
        }
        for (int l = 0; l < n; ++l) {
            const int b = bound[static_cast<size_t>(l)];
            const int to = pick(0, n - 1);
            if (b >= 0) {
                // Out of a location whose invariant ends: closed where it ends, or at its end only.
                const std::string guard = pick(0, 1) == 0 ? "x &lt; " + std::to_string(b) : "x == " + std::to_string(b);
                put(l, to, pick(0, 1) == 0, guard, "x = 0");
            } else if (pick(0, 1) == 0) {
                // A loop that closes where another edge opens.
                const int c = pick(1, 3);
                put(l, l, true, "x &lt;= " + std::to_string(c), "");
                put(l, to, pick(0, 1) == 0, "x &gt; " + std::to_string(c), pick(0, 1) == 0 ? "x = 0" : "");
            } else {
                put(l, to, pick(0, 1) == 0, pick(0, 1) == 0 ? "" : "x &gt;= " + std::to_string(pick(1, 3)),
                          "");
            }
        }
        xml << "</template>";
    }
    writeSystem(xml, processes);
    game.xml = xml.str();
    const int n0 = counts[0];
    for (int i = 0; i < 2; ++i) {
        const std::string l = "T0.L" + std::to_string(pick(0, n0 - 1));
        switch (pick(0, 2)) {
        case 0:
            game.bad.push_back(l + " && T0.x > " + std::to_string(pick(1, 3)));
            break;
        case 1:
            game.bad.push_back(l + " && T0.x >= " + std::to_string(pick(1, 3)));
            break;
        default:
            game.bad.push_back(n0 > 1 ? "T0.L" + std::to_string(pick(1, n0 - 1)) : l + " && T0.x > 2");
            break;
        }
        const int q = pick(0, processes - 1);
        const std::string g = "T" + std::to_string(q) + ".L" + std::to_string(pick(0, counts[static_cast<size_t>(q)] - 1));
        game.goal.push_back(pick(0, 1) == 0 ? g + " && T" + std::to_string(q) + ".x > " + std::to_string(pick(0, 2)) : g);
    }
    return game;
}

/** The kinds of move generateMoveKindsGame writes. A kind switched off is drawn all the same
 * and written in a plain form (an exit rate 1, an unsynchronised edge, a location with an exit
 * rate, ...), so that a seed names the same skeleton whatever is switched on. */
struct MoveKinds
{
    bool urgentCommitted = true;    ///< urgent and committed locations
    bool broadcast = true;          ///< broadcast and urgent broadcast channels, receivers of either player
    bool rates = true;              ///< exit rates 2, 3 and 10 beside 1
    bool integer = true;            ///< an int variable n (0 to 2) in guards and updates
    bool foreignInvariants = true;  ///< invariants on another process's clock
    bool pointPairs = true;         ///< point guards of two processes at one moment
};

/** A game aimed at the kinds of move beside the clocks of generateBoundaryGame: two or three
 * processes T0 .. T2 with the global clocks x0 .. x2 (process p's own clock is xp), one to
 * three locations L0 .. L2 each, and
 * - locations with an exit rate of 1, 2, 3 or 10, an invariant on the own clock (xp <= c, c
 *   from 1 to 3), an invariant on another process's clock (xq <= c, c from 2 to 4), urgent or
 *   committed;
 * - one or two edges out of every location, of either player, guarded by nothing, xp > c,
 *   xp >= c, xp == c, xp <= c, xp < c (strict and non-strict side by side) or n == k, updating
 *   nothing, xp = 0 or n = k, some sending on the broadcast channel c or the urgent broadcast
 *   channel u (no clock guard on u);
 * - receivers c? and u? of either player in the processes, without clock guard (maybe n == k),
 *   as self-loops or into another location;
 * - sometimes point guards of two processes at one moment (x0 == k in T0 and x0 == k or
 *   x1 == k in T1) and an idle self-loop (no guard, no update) of either player at T0.
 * An edge into a location with an invariant on its own clock resets that clock, and an edge
 * into one with an invariant on another process's clock is guarded by that invariant, so the
 * model's own runs enter no location whose invariant fails (edges on u, which take no clock
 * guard, only loop there). The avoided states and the goals are locations of T0 and T1, with
 * or without a bound of their clocks, and values of n. */
inline GeneratedGame generateMoveKindsGame(std::mt19937& rng, const MoveKinds& kinds = MoveKinds())
{
    const Pick pick(rng);
    GeneratedGame game;
    const int processes = pick(2, 3);
    enum Kind { plain, ownBound, foreignBound, urgent, committed };
    struct Place
    {
        Kind kind = plain;
        int clock = 0;  ///< the process whose clock the invariant bounds
        int bound = -1;
        int rate = 1;
    };
    std::vector<std::vector<Place>> places(static_cast<size_t>(processes));
    for (int p = 0; p < processes; ++p) {
        const int n = pick(1, 3);
        for (int l = 0; l < n; ++l) {
            Place place;
            place.clock = p;
            const int rates[] = {1, 2, 3, 10};
            const int rate = rates[pick(0, 3)];
            place.rate = kinds.rates ? rate : 1;
            const int draw = pick(0, 9);
            const int other = (p + pick(1, processes - 1)) % processes;
            const int bound = pick(1, 3);
            if (draw < 3) {
                place.kind = ownBound;
                place.bound = bound;
            } else if (draw == 3) {
                place.kind = kinds.foreignInvariants ? foreignBound : ownBound;
                place.clock = kinds.foreignInvariants ? other : p;
                place.bound = bound + (kinds.foreignInvariants ? 1 : 0);
            } else if (draw == 4 && kinds.urgentCommitted) {
                place.kind = urgent;
            } else if (draw == 5 && kinds.urgentCommitted) {
                place.kind = committed;
            }
            places[static_cast<size_t>(p)].push_back(place);
        }
    }
    auto clock = [](int p) { return "x" + std::to_string(p); };
    std::ostringstream xml;
    xml << "<nta><declaration>clock x0";
    for (int p = 1; p < processes; ++p)
        xml << ", " << clock(p);
    xml << ";";
    if (kinds.integer)
        xml << " int[0,2] n;";
    if (kinds.broadcast)
        xml << " broadcast chan c; urgent broadcast chan u;";
    xml << "</declaration>";
    for (int p = 0; p < processes; ++p) {
        const std::vector<Place>& at = places[static_cast<size_t>(p)];
        const int n = static_cast<int>(at.size());
        const std::string x = clock(p);
        xml << "<template><name>T" << p << "</name>";
        for (int l = 0; l < n; ++l) {
            const Place& place = at[static_cast<size_t>(l)];
            xml << "<location id=\"m" << p << "l" << l << "\"><name>L" << l << "</name>";
            if (place.bound >= 0)
                xml << "<label kind=\"invariant\">" << clock(place.clock) << " &lt;= " << place.bound << "</label>";
            else
                xml << "<label kind=\"exponentialrate\">" << place.rate << "</label>";
            if (place.kind == urgent)
                xml << "<urgent/>";
            else if (place.kind == committed)
                xml << "<committed/>";
            xml << "</location>";
        }
        xml << "<init ref=\"m" << p << "l0\"/>";
        const std::string id = "m" + std::to_string(p) + "l";
        // Puts an edge; clockFree: it may carry no clock guard (it synchronises on u), and then
        // it only loops in a location whose invariant bounds another process's clock.
        auto put = [&](int from, int to, bool controllable, std::string guard, std::string update,
                       const std::string& sync, bool clockFree) {
            const Place& target = at[static_cast<size_t>(to)];
            if (from != to && target.kind == ownBound)
                update = "x" + std::to_string(p) + " = 0";
            if (from != to && target.kind == foreignBound) {
                if (clockFree)
                    to = from;
                else
                    guard += (guard.empty() ? "" : " &amp;&amp; ") + clock(target.clock) + " &lt;= " +
                             std::to_string(target.bound);
            }
            writeEdge(xml, id + std::to_string(from), id + std::to_string(to), controllable, guard, update, sync);
        };
        for (int l = 0; l < n; ++l) {
            const int edges = pick(1, 2);
            for (int i = 0; i < edges; ++i) {
                const int to = pick(0, n - 1);
                const bool controllable = pick(0, 1) == 0;
                const int c = pick(0, 3);
                const int k = pick(0, 2);
                std::string guard;
                bool clockGuard = true;
                switch (pick(0, 6)) {
                case 0:
                    clockGuard = false;
                    break;
                case 1:
                    guard = x + " &gt; " + std::to_string(c);
                    break;
                case 2:
                    guard = x + " &gt;= " + std::to_string(c);
                    break;
                case 3:
                    guard = x + " == " + std::to_string(c);
                    break;
                case 4:
                    guard = x + " &lt;= " + std::to_string(c);
                    break;
                case 5:
                    guard = x + " &lt; " + std::to_string(c + 1);
                    break;
                default:
                    clockGuard = false;
                    if (kinds.integer)
                        guard = "n == " + std::to_string(k);
                    break;
                }
                std::string update;
                const int value = pick(0, 2);
                switch (pick(0, 3)) {
                case 1:
                    update = x + " = 0";
                    break;
                case 2:
                    if (kinds.integer)
                        update = "n = " + std::to_string(value);
                    break;
                default:
                    break;
                }
                std::string sync;
                const int send = pick(0, 5);
                if (kinds.broadcast && send == 0)
                    sync = "c!";
                else if (kinds.broadcast && send == 1)
                    sync = "u!";
                if (sync == "u!" && clockGuard)
                    guard.clear();
                put(l, to, controllable, guard, update, sync, sync == "u!");
            }
        }
        // Receivers of either player, without clock guard.
        const int receivers = pick(0, 2);
        for (int i = 0; i < receivers; ++i) {
            const int from = pick(0, n - 1);
            const int to = pick(0, 1) == 0 ? from : pick(0, n - 1);
            const bool controllable = pick(0, 1) == 0;
            const bool urgentChannel = pick(0, 1) == 0;
            const int k = pick(0, 2);
            const bool guarded = pick(0, 2) == 0;
            const bool updates = pick(0, 2) == 0;
            if (!kinds.broadcast)
                continue;
            put(from, to, controllable, guarded && kinds.integer ? "n == " + std::to_string(k) : "",
                updates && kinds.integer ? "n = " + std::to_string(k) : "", urgentChannel ? "u?" : "c?", true);
        }
        // Point guards of two processes at one moment: T0 at x0 == k, T1 at x0 == k (its reading
        // of T0's clock) or x1 == k (the two clocks agree while neither was reset).
        const bool pair = pick(0, 1) == 0;
        const int k = pick(1, 3);
        const bool sameClock = pick(0, 1) == 0;
        const int to = pick(0, n - 1);
        const bool controllable = pick(0, 1) == 0;
        if (kinds.pointPairs && pair && p <= 1)
            put(0, to, controllable, (p == 0 || sameClock ? clock(0) : x) + " == " + std::to_string(k), "", "", false);
        // An idle self-loop at T0 that changes nothing.
        const bool idle = pick(0, 1) == 0;
        const int idleAt = pick(0, n - 1);
        const bool idleControllable = pick(0, 2) != 0;
        if (p == 0 && idle)
            put(idleAt, idleAt, idleControllable, "", "", "", false);
        xml << "</template>";
    }
    writeSystem(xml, processes);
    game.xml = xml.str();

    for (int i = 0; i < 3; ++i) {
        const int q = pick(0, 1);
        const int l = pick(0, static_cast<int>(places[static_cast<size_t>(q)].size()) - 1);
        const std::string location = "T" + std::to_string(q) + ".L" + std::to_string(l);
        const int c = pick(1, 3);
        const int k = pick(0, 2);
        switch (pick(0, 3)) {
        case 0:
            game.bad.push_back(location + " && " + clock(q) + " > " + std::to_string(c));
            break;
        case 1:
            game.bad.push_back(kinds.integer ? "n == " + std::to_string(k == 0 ? 1 : k) : location);
            break;
        default:
            game.bad.push_back(l == 0 ? location + " && " + clock(q) + " >= " + std::to_string(c) : location);
            break;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const int q = pick(0, 1);
        const int l = pick(0, static_cast<int>(places[static_cast<size_t>(q)].size()) - 1);
        const std::string location = "T" + std::to_string(q) + ".L" + std::to_string(l);
        const int c = pick(0, 2);
        const int k = pick(1, 2);
        switch (pick(0, 3)) {
        case 0:
            game.goal.push_back(location + " && " + clock(q) + " > " + std::to_string(c));
            break;
        case 1:
            game.goal.push_back(kinds.integer ? location + " && n == " + std::to_string(k) : location);
            break;
        default:
            game.goal.push_back(location);
            break;
        }
    }
    return game;
}

}  // namespace generated_games
