// Strategies of every objective kind over generated games: reachability (`control: A<> g`),
// safety (`control: A[] !b`), cooperative reachability (`E<> control: A<> g`), cooperative
// safety (`E<> control: A[] !b`) and Büchi (`control: A[] A<> g`), under both strategy stores.
// Two families of games:
// - those of generated_games::generateBoundaryGame (loops and cycles of both players, point
//   guards, invariants that end where another process's edge opens, two or three processes)
//   with exit rates other than 1 drawn for the locations that have one (0.5, 1.5, 2, 1:2, 3,
//   0.25): an exit rate only draws the delays of random runs, so every query must be answered;
// - those of generated_games::generateMoveKindsGame (urgent and committed locations, broadcast
//   and urgent broadcast channels with receivers of either player, exit rates 2, 3 and 10, an
//   int variable, invariants on another process's clock, point guards of two processes at one
//   moment), each process given a controllable idle loop (no guard, no update) at one of its
//   locations half of the time: a move that changes nothing beside an urgent location or an
//   urgent send of the environment's must not give a play of S a way to stay for ever.
//
// For every objective the solver wins, the searches under the strategy S and the random runs
// under S are compared both ways, for the objective's predicate p:
// - a run that meets p is a play of S: `E<> (p) under S` is true;
// - when `A<> (p) under S` is true, every run meets p within the bound (every constant is at
//   most 3, so a bound of 40 leaves the plays room);
// - when `E<> (p) under S` is false, no run meets p;
// and each kind keeps its own promise:
// - safety: `E<> (b) under S` is false;
// - reachability: `A<> (g) under S` and `E<> (g) under S` are true;
// - cooperative: some play of S meets the goal, `E<> (g) under S` is true (the environment
//   cooperating); where it does not cooperate nothing is promised;
// - cooperative safety: some play of S keeps out of b for ever, `E[] !(b) under S` is true;
// - Büchi: every play meets the goal again and again: `A<> (g) under S` is true and
//   `E[] !(g) under S` false.
// Runs end in "Probably Zeno behavior", "Time-lock error" or another error only where the
// model's own runs (the same query without the strategy) end in it too, or where a search of the
// model finds the same error of the model's own in the state the run ended in
// (modelGivesTheError). The runs under a cooperative strategy miss a goal that every play of S
// meets only where a play of S stands short of it and the runs that miss it stop
// (playsStandShortOf, runsStopShortOf).

#include "games/checker_test_util.h"
#include "games/generated_games_test_util.h"
#include "games/strategy_run_test_util.h"
#include "smc/registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace strategy_objectives_test {

using games_testing::Game;

constexpr int bound = 40;

/** What the games showed, summed. */
struct ObjectiveTally
{
    int won[5] = {};  ///< won objectives judged, by Kind
    int faults = 0;   ///< objectives whose searches or runs under S broke a promise
    int refused = 0;  ///< queries answered with an error where none is due
    /** Runs under S that ended in an error of the model's own other than the first one the
     * model's own runs give, each shown to be the model's by a search (modelGivesTheError). */
    int otherModelErrors = 0;
    /** Cooperative strategies whose runs stop at time 0, short of a goal every play of S meets,
     * where a play of S stands (runsStopWherePlaysStand). */
    int cooperativeStandstills = 0;
};

enum Kind { Safety, Reach, Cooperative, Buchi, CooperativeSafety, kindCount };
static_assert(kindCount == std::size(ObjectiveTally{}.won));

const char* kindName(Kind kind)
{
    static const char* const names[] = {"safety", "reachability", "cooperative", "Büchi", "cooperative safety"};
    return names[kind];
}

/** The game's text with every exit rate 1 replaced by one drawn from a list of decimal,
 * fractional and whole rates. */
std::string withDrawnExitRates(const std::string& xml, std::mt19937& rng)
{
    static const char* const rates[] = {"0.5", "1.5", "2", "1:2", "3", "0.25", "1"};
    const std::string one = "<label kind=\"exponentialrate\">1</label>";
    std::string out;
    size_t from = 0;
    for (size_t at = xml.find(one); at != std::string::npos; at = xml.find(one, from)) {
        out.append(xml, from, at - from);
        const auto k = std::uniform_int_distribution<size_t>(0, std::size(rates) - 1)(rng);
        out += "<label kind=\"exponentialrate\">" + std::string(rates[k]) + "</label>";
        from = at + one.size();
    }
    out.append(xml, from, std::string::npos);
    return out;
}

/** The error text of an answer that is an error, else "". */
std::string errorOf(Game& session, const Game::Outcome& outcome)
{
    return outcome.status == QUERY_ERROR ? session.lastError() + " " : std::string();
}

/** A symbolic query that must be answered T or F: its verdict (T true). */
bool verdict(Game& session, const std::string& query, ObjectiveTally& tally, bool& fault)
{
    const Game::Outcome out = session.check(query);
    const bool decided = out.status == QUERY_SATISFIED || out.status == QUERY_UNSATISFIED;
    EXPECT_TRUE(decided) << query << ": " << session.lastError();
    if (!decided) {
        ++tally.refused;
        fault = true;
    }
    return out.status == QUERY_SATISFIED;
}

/** A number of a text, or NaN. */
double numberOf(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() ? value : std::nan("");
}

/** The state of a run error's report ("State:" then "( T0.L2 T1.L0 ) n=0 #t(0)=0 #time=0 x0=0
 * x1=0") as a predicate of the generated games (locations Tp.Ll, the variable n, the clocks
 * x0 .. x2): the locations, n, and each clock's whole value (within 1e-6) or the open unit
 * interval around it. Empty where the report holds no state. */
std::string statePredicate(const std::string& report)
{
    const size_t state = report.find("State:");
    const size_t open = report.find("( ", state == std::string::npos ? 0 : state);
    const size_t close = report.find(" )", open);
    if (state == std::string::npos || open == std::string::npos || close == std::string::npos)
        return {};
    std::string predicate;
    auto add = [&](const std::string& part) { predicate += (predicate.empty() ? "" : " && ") + part; };
    std::istringstream locations(report.substr(open + 2, close - open - 2));
    for (std::string location; locations >> location;)
        add(location);
    const size_t lineEnd = report.find('\n', close);
    std::istringstream values(report.substr(close + 2, lineEnd == std::string::npos ? std::string::npos : lineEnd - close - 2));
    for (std::string pair; values >> pair;) {
        const size_t eq = pair.find('=');
        if (eq == std::string::npos || pair[0] == '#')
            continue;
        const std::string name = pair.substr(0, eq);
        const double value = numberOf(pair.substr(eq + 1));
        if (std::isnan(value))
            return {};
        const double whole = std::round(value);
        if (name[0] != 'x' || std::fabs(value - whole) <= 1e-6)
            add(name + " == " + std::to_string(static_cast<long>(whole)));
        else
            add(name + " > " + std::to_string(static_cast<long>(std::floor(value))) + " && " + name + " < " +
                std::to_string(static_cast<long>(std::floor(value)) + 1));
    }
    return predicate;
}

/** An edge of a generated game's text. */
struct GameEdge
{
    int process = 0;
    std::string source;  ///< "Tp.Ll"
    std::string guard;   ///< the guard as a query writes it, "true" where there is none
    std::string sync;    ///< "c!", "u?", ... or ""
    bool controllable = true;
};

/** A location of a generated game's text. */
struct GameLocation
{
    std::string name;       ///< "Tp.Ll"
    bool stops = false;     ///< urgent or committed: time cannot pass in it
    bool committed = false;
    std::string clock;      ///< the clock its invariant bounds ("x1"), or ""
    double bound = 0;       ///< the invariant's bound
};

/** The text between open and close after from, or "" (from is left after close). */
std::string between(const std::string& text, const std::string& open, const std::string& close, size_t& from,
                    size_t end)
{
    const size_t at = text.find(open, from);
    if (at == std::string::npos || at >= end)
        return {};
    const size_t stop = text.find(close, at + open.size());
    from = stop + close.size();
    return text.substr(at + open.size(), stop - at - open.size());
}

/** The edges of a generateMoveKindsGame text, by process, in the order of the text. */
std::vector<std::vector<GameEdge>> edgesOf(const std::string& xml)
{
    auto unescape = [](std::string text) {
        for (const auto& [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
                text.replace(at, std::strlen(from), to);
        return text;
    };
    std::vector<std::vector<GameEdge>> edges;
    for (size_t t = xml.find("<template>"); t != std::string::npos; t = xml.find("<template>", t + 1)) {
        const int process = static_cast<int>(edges.size());
        edges.emplace_back();
        const size_t templateEnd = xml.find("</template>", t);
        for (size_t e = xml.find("<transition", t); e != std::string::npos && e < templateEnd;
             e = xml.find("<transition", e + 1)) {
            const size_t end = xml.find("</transition>", e);
            GameEdge edge;
            edge.process = process;
            size_t at = e;
            const std::string source = between(xml, "<source ref=\"m", "\"/>", at, end);  // "<p>l<l>"
            edge.source = "T" + std::to_string(process) + ".L" + source.substr(source.find('l') + 1);
            at = e;
            const std::string guard = unescape(between(xml, "<label kind=\"guard\">", "</label>", at, end));
            edge.guard = guard.empty() ? "true" : guard;
            at = e;
            edge.sync = between(xml, "<label kind=\"synchronisation\">", "</label>", at, end);
            edge.controllable = xml.compare(e, 32, "<transition controllable=\"false\"") != 0;
            edges.back().push_back(edge);
        }
    }
    return edges;
}

/** The locations of a generateMoveKindsGame text. */
std::vector<GameLocation> locationsOf(const std::string& xml)
{
    std::vector<GameLocation> locations;
    for (size_t at = xml.find("<location id=\"m"); at != std::string::npos; at = xml.find("<location id=\"m", at + 1)) {
        const size_t end = xml.find("</location>", at);
        const std::string id = xml.substr(at + 15, xml.find('"', at + 15) - at - 15);  // "<p>l<l>"
        GameLocation location;
        location.name = "T" + id.substr(0, id.find('l')) + ".L" + id.substr(id.find('l') + 1);
        const std::string body = xml.substr(at, end - at);
        location.committed = body.find("<committed/>") != std::string::npos;
        location.stops = location.committed || body.find("<urgent/>") != std::string::npos;
        const size_t invariant = body.find("<label kind=\"invariant\">");
        if (invariant != std::string::npos) {
            const std::string text = body.substr(invariant + 24);  // "x1 &lt;= 3</label>"
            location.clock = text.substr(0, text.find(' '));
            location.bound = numberOf(text.substr(text.find("&lt;= ") + 6));
        }
        locations.push_back(location);
    }
    return locations;
}

/** Where a generated game's time stands, by the rules of the runs (docs/games.md, "Moves of
 * several processes, urgent moves and idle loops" and "Runs under a won strategy at a
 * boundary", rules 2 and 3), as predicates over its states:
 * - stop: time cannot pass (a process in an urgent or committed location, or at the bound of its
 *   location's invariant, or a send on the urgent channel u enabled);
 * - environmentDue: an edge of the environment's can be taken at this moment: one out of a
 *   location where time stands, or a send on u (any other edge of the environment's has a
 *   positive draw and never comes while time stands; a receiver moves only with a send);
 * - controllerOpen: an edge of the controller's can be taken (a receiver aside).
 * Where a process is in a committed location only the edges out of committed locations count. */
struct Standstill
{
    std::string stop, environmentDue, controllerOpen;
};

Standstill standstillOf(const std::string& xml)
{
    auto orInto = [](std::string& into, const std::string& part) {
        into += (into.empty() ? "(" : " || (") + part + ")";
    };
    auto orFalse = [](const std::string& part) { return part.empty() ? std::string("false") : part; };
    std::vector<std::pair<std::string, std::string>> stops;  // location, where time stands in it
    std::vector<std::string> committed;
    std::string stop, committedAny;
    for (const GameLocation& location : locationsOf(xml)) {
        if (location.committed) {
            committed.push_back(location.name);
            orInto(committedAny, location.name);
        }
        const std::string when = location.stops ? "true"
                                 : location.clock.empty()
                                     ? ""
                                     : location.clock + " == " + std::to_string(static_cast<long>(location.bound));
        if (when.empty())
            continue;
        stops.emplace_back(location.name, when);
        orInto(stop, location.name + " && " + when);
    }
    // Each part twice: over every edge, and over the edges out of committed locations.
    std::string due[2], open[2];
    for (const std::vector<GameEdge>& process : edgesOf(xml))
        for (const GameEdge& edge : process) {
            if (!edge.sync.empty() && edge.sync.back() == '?')
                continue;
            const std::string enabled = edge.source + " && " + edge.guard;
            if (edge.sync == "u!")
                orInto(stop, enabled);
            std::string part;
            if (edge.controllable) {
                part = enabled;
            } else if (edge.sync == "u!") {
                part = enabled;
            } else {
                for (const auto& [location, when] : stops)
                    if (location == edge.source)
                        part = enabled + " && " + when;
            }
            if (part.empty())
                continue;
            const bool fromCommitted = std::find(committed.begin(), committed.end(), edge.source) != committed.end();
            for (int c = 0; c < 2; ++c)
                if (c == 0 || fromCommitted)
                    orInto(edge.controllable ? open[c] : due[c], part);
        }
    auto byMode = [&](const std::string (&part)[2]) {
        if (committedAny.empty())
            return orFalse(part[0]);
        return "((" + committedAny + ") && (" + orFalse(part[1]) + ")) || (!(" + committedAny + ") && (" +
               orFalse(part[0]) + "))";
    };
    return {orFalse(stop), byMode(due), byMode(open)};
}

/** For a run's "Time-lock error" in a state of a generated game: the states near it (statePredicate)
 * where the model's own runs meet a time-lock: time stands, no edge of the environment's is due
 * and none of the controller's is open (where one is, a strategy that takes none holds the run,
 * which ends without error). */
std::string timeLockPredicate(const std::string& xml, const std::string& report)
{
    const std::string state = statePredicate(report);
    if (state.empty())
        return {};
    const Standstill at = standstillOf(xml);
    return state + " && (" + at.stop + ") && !(" + at.environmentDue + ") && !(" + at.controllerOpen + ")";
}

/** For the error "$Non_deterministic_input_is_not_supported_by_SMC" at a receiver (its position
 * "/nta/template[i]/transition[j]/..."): the states where that receiver, another receiver of its
 * process on the same channel from the same location and a sender of another process are enabled
 * together, the states whose send the model's runs cannot resolve. Empty where the position names
 * no such receiver. */
std::string competingInputsPredicate(const std::string& xml, const std::string& error)
{
    const size_t t = error.find("/nta/template[");
    const size_t e = error.find("/transition[", t);
    if (t == std::string::npos || e == std::string::npos)
        return {};
    const auto process = static_cast<size_t>(std::atoi(error.c_str() + t + 14) - 1);
    const auto index = static_cast<size_t>(std::atoi(error.c_str() + e + 12) - 1);
    const std::vector<std::vector<GameEdge>> edges = edgesOf(xml);
    if (process >= edges.size() || index >= edges[process].size())
        return {};
    const GameEdge& input = edges[process][index];
    if (input.sync.size() != 2 || input.sync[1] != '?')
        return {};
    std::string others, senders;
    for (size_t i = 0; i < edges[process].size(); ++i) {
        const GameEdge& other = edges[process][i];
        if (i != index && other.source == input.source && other.sync == input.sync)
            others += (others.empty() ? "(" : " || (") + other.guard + ")";
    }
    for (size_t q = 0; q < edges.size(); ++q)
        for (const GameEdge& sender : edges[q])
            if (q != process && sender.sync == input.sync.substr(0, 1) + "!")
                senders += (senders.empty() ? "(" : " || (") + sender.source + " && " + sender.guard + ")";
    if (others.empty() || senders.empty())
        return {};
    return input.source + " && (" + input.guard + ") && (" + others + ") && (" + senders + ")";
}

/** Whether an error that a run under S ended in, other than the first error the model's own
 * runs give (own), is an error of the model's own all the same: a strategy steers its runs
 * into states the model's own runs may leave by other ways first, so the two may meet
 * different errors of the model. Judged by the model's own searches, not by the runs:
 * - "Time-lock error" in the very state the model's own runs report (the report of a time-lock
 *   that the race finds names no process, one that a process's edge choice finds names it:
 *   under S the controller's edges run in no race, so the same time-lock may be found either
 *   way), or in a state that the model reaches and where its own runs meet a time-lock by the
 *   rules of the runs (timeLockPredicate);
 * - "$Non_deterministic_input_is_not_supported_by_SMC" at a receiver: the model reaches a state
 *   where a send meets that receiver and another of its process (competingInputsPredicate). */
bool modelGivesTheError(Game& session, const std::string& xml, const std::string& error, const std::string& own)
{
    ObjectiveTally ignored;
    bool fault = false;
    if (error.rfind("Time-lock error:", 0) == 0) {
        const std::string state = statePredicate(error);
        if (state.empty())
            return false;
        if (own.rfind("Time-lock error:", 0) == 0 && statePredicate(own) == state)
            return true;
        const std::string timeLock = timeLockPredicate(xml, error);
        return !timeLock.empty() && verdict(session, "E<> (" + timeLock + ")", ignored, fault) && !fault;
    }
    if (error.rfind("$Non_deterministic_input_is_not_supported_by_SMC", 0) == 0) {
        const std::string competing = competingInputsPredicate(xml, error);
        return !competing.empty() && verdict(session, "E<> (" + competing + ")", ignored, fault) && !fault;
    }
    return false;
}

/** Whether a play under the cooperative strategy S comes, short of its goal p, to a moment where
 * it stands ("Plays under a cooperative strategy" in docs/games.md: where a play goes on, at a
 * moment that another process stops, only by an edge of the environment's whose draw is
 * positive, the searches follow it on and the run ends there): time cannot pass and no edge of
 * the environment's is due (standstillOf; S need not take an open edge of the controller's). */
bool playsStandShortOf(Game& session, const std::string& xml, const std::string& p)
{
    ObjectiveTally ignored;
    bool fault = false;
    const Standstill at = standstillOf(xml);
    const std::string standing = "E<> ((" + at.stop + ") && !(" + at.environmentDue + ") && !(" + p + ")) under S";
    return verdict(session, standing, ignored, fault) && !fault;
}

/** Whether every run under the cooperative strategy that the query wins, that misses p, stops:
 * asked over the game with a clock z that no edge reads or resets (the time since the start),
 * under the strategy won there anew, the runs that meet p or reach z >= bound - 1 are those that
 * meet p (the runs of one query are drawn from one seed, and a run is the same up to the moment
 * its query is decided). Its own session: made after the game's session is done with. */
bool runsStopShortOf(const generated_games::GeneratedGame& game, const std::string& query, const std::string& p,
                     uint8_t store, const std::shared_ptr<base::DataAllocator>& pool)
{
    std::string timed = game.xml;
    timed.insert(timed.find(';', timed.find("clock ")), ", z");
    VerificationOptions options = games_testing::defaultOptions();
    options.strategyStore = store;
    Game clocked(timed, options, pool);
    if (clocked.check(query).status != QUERY_SATISFIED)
        return false;
    const std::string runs = "Pr[<=" + std::to_string(bound) + "; 40](<> (" + p + ")";
    const Game::Outcome meeting = clocked.check(runs + ") under S");
    const Game::Outcome meetingOrLasting = clocked.check(runs + " || z >= " + std::to_string(bound - 1) + ") under S");
    return meeting.status == QUERY_SATISFIED && meetingOrLasting.status == QUERY_SATISFIED &&
           meeting.job->successes == meetingOrLasting.job->successes;
}

/** A game under one strategy store, as its strategies are judged. */
struct Judged
{
    Game& session;
    const generated_games::GeneratedGame& game;
    /** The cooperative strategies (query, goal) whose runs missed a goal every play of S meets
     * where a play of S stands: their runs are asked once the session is done with. */
    std::vector<std::pair<std::string, std::string>>& standing;
};

/** Judges the strategy S, won by the query, of one objective of the kind over the predicate p. */
void judge(const Judged& judged, const std::string& query, Kind kind, const std::string& p, ObjectiveTally& tally)
{
    Game& session = judged.session;
    SCOPED_TRACE(std::string(kindName(kind)) + " objective over " + p);
    bool fault = false;
    const bool some = verdict(session, "E<> (" + p + ") under S", tally, fault);
    const bool every = verdict(session, "A<> (" + p + ") under S", tally, fault);
    switch (kind) {
    case Safety:
        EXPECT_FALSE(some) << "a play of the safety strategy meets the avoided states";
        fault = fault || some;
        break;
    case Reach:
        EXPECT_TRUE(some && every) << "E<> " << some << ", A<> " << every;
        fault = fault || !some || !every;
        break;
    case Cooperative:
        EXPECT_TRUE(some) << "no play of the cooperative strategy meets its goal";
        fault = fault || !some;
        break;
    case CooperativeSafety: {
        const bool keeps = verdict(session, "E[] !(" + p + ") under S", tally, fault);
        EXPECT_TRUE(keeps) << "no play of the cooperative safety strategy keeps out of " << p;
        fault = fault || !keeps;
        break;
    }
    case Buchi: {
        const bool avoids = verdict(session, "E[] !(" + p + ") under S", tally, fault);
        EXPECT_TRUE(every && !avoids) << "A<> " << every << ", E[] !goal " << avoids;
        fault = fault || !every || avoids;
        break;
    }
    case kindCount:
        break;
    }

    const std::string path = "Pr[<=" + std::to_string(bound) + "; 40](<> (" + p + "))";
    const Game::Outcome runs = session.check(path + " under S");
    const std::string error = errorOf(session, runs);
    if (!error.empty()) {
        const std::string own = errorOf(session, session.check(path));
        const bool same = !own.empty() && own.substr(0, 30) == error.substr(0, 30);
        const bool models = !same && modelGivesTheError(session, judged.game.xml, error, own);
        EXPECT_TRUE(same || models) << path << " under S: " << error
                                    << "(without the strategy: " << (own.empty() ? "no error" : own) << ")";
        fault = fault || !(same || models);
        tally.otherModelErrors += models ? 1 : 0;
    } else {
        EXPECT_EQ(runs.status, QUERY_SATISFIED) << path << " under S";
        ASSERT_NE(runs.job, nullptr);
        const unsigned made = runs.job->runs;
        const unsigned met = runs.job->successes;
        EXPECT_EQ(made, 40u);
        if (met > 0 && !some) {
            ADD_FAILURE() << met << " runs under S meet " << p << ", which no search under S reaches";
            fault = true;
        }
        if (every && met != made) {
            const bool stands = kind == Cooperative && playsStandShortOf(session, judged.game.xml, p);
            EXPECT_TRUE(stands) << made - met << " runs under S miss " << p << ", which every play of S meets";
            fault = fault || !stands;
            if (stands)
                judged.standing.emplace_back(query, p);
        }
    }
    tally.faults += fault ? 1 : 0;
}

void checkGame(const generated_games::GeneratedGame& game, uint8_t store,
               const std::shared_ptr<base::DataAllocator>& pool, ObjectiveTally& tally)
{
    VerificationOptions options = games_testing::defaultOptions();
    options.strategyStore = store;
    std::vector<std::pair<std::string, std::string>> standing;
    auto session = std::make_unique<Game>(game.xml, options, pool);
    auto solve = [&](Kind kind, const std::string& query, const std::string& p) {
        SCOPED_TRACE(query);
        const Game::Outcome solved = session->check(query);
        const bool decided = solved.status == QUERY_SATISFIED || solved.status == QUERY_UNSATISFIED;
        EXPECT_TRUE(decided) << query << ": " << session->lastError();
        if (!decided) {
            ++tally.refused;
            ++tally.faults;
            return;
        }
        if (solved.status != QUERY_SATISFIED)
            return;
        ++tally.won[kind];
        judge({*session, game, standing}, query, kind, p, tally);
    };
    for (const std::string& bad : game.bad) {
        solve(Safety, "strategy S = control: A[] !(" + bad + ")", bad);
        solve(CooperativeSafety, "strategy S = E<> control: A[] !(" + bad + ")", bad);
    }
    for (const std::string& goal : game.goal) {
        solve(Reach, "strategy S = control: A<> (" + goal + ")", goal);
        solve(Cooperative, "strategy S = E<> control: A<> (" + goal + ")", goal);
        solve(Buchi, "strategy S = control: A[] A<> (" + goal + ")", goal);
    }
    session.reset();
    for (const auto& [query, goal] : standing) {
        SCOPED_TRACE(query);
        const bool stop = runsStopShortOf(game, query, goal, store, pool);
        EXPECT_TRUE(stop) << "runs under S that miss " << goal << " go on, where a play of S stands short of it";
        tally.faults += stop ? 0 : 1;
        tally.cooperativeStandstills += stop ? 1 : 0;
    }
}

/** The game's text with a controllable idle loop (no guard, no update) added, half of the time,
 * at one location of each process of a generateMoveKindsGame game (locations "m<p>l<l>"). */
std::string withIdleLoops(const std::string& xml, std::mt19937& rng)
{
    std::string out = xml;
    for (int p = 0;; ++p) {
        const std::string prefix = "m" + std::to_string(p) + "l";
        if (out.find("<location id=\"" + prefix + "0\"") == std::string::npos)
            break;
        int locations = 0;
        while (out.find("<location id=\"" + prefix + std::to_string(locations) + "\"") != std::string::npos)
            ++locations;
        const bool add = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
        const int at = std::uniform_int_distribution<int>(0, locations - 1)(rng);
        if (!add)
            continue;
        const std::string id = prefix + std::to_string(at);
        const std::string loop = "<transition><source ref=\"" + id + "\"/><target ref=\"" + id + "\"/></transition>";
        // The template of process p ends at its first "</template>" after its locations.
        const size_t end = out.find("</template>", out.find("<location id=\"" + prefix + "0\""));
        out.insert(end, loop);
    }
    return out;
}

/** The families of generated games. */
enum class Family { Boundary, MoveKinds };

/** Checks the games [first, first + games) of the family's generator seed under both stores. */
ObjectiveTally checkGames(uint32_t generatorSeed, int games, int first = 0, Family family = Family::Boundary)
{
    smc::registerStatisticalEngines();
    std::mt19937 rng(generatorSeed);
    std::mt19937 rates(generatorSeed + 1);
    const auto pool = std::make_shared<base::DataAllocator>();
    ObjectiveTally tally;
    for (int index = 0; index < first + games; ++index) {
        generated_games::GeneratedGame game;
        if (family == Family::Boundary) {
            game = generated_games::generateBoundaryGame(rng);
            game.xml = withDrawnExitRates(game.xml, rates);
        } else {
            game = generated_games::generateMoveKindsGame(rng);
            game.xml = withIdleLoops(game.xml, rates);
        }
        if (index < first)
            continue;
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE(std::string(family == Family::Boundary ? "boundary" : "move-kinds") + " generator seed " +
                         std::to_string(generatorSeed) + ", game " + std::to_string(index) + ", strategy store " +
                         std::to_string(store) + ": " + game.xml);
            checkGame(game, store, pool, tally);
        }
    }
    return tally;
}

/** The number of games of the property test: VELTRA_OBJECTIVE_GAMES when set (a positive whole
 * number), else 12, a size that runs in tens of seconds in the sanitizer build. 0 when the
 * variable holds anything else (the test fails). */
int objectiveGameCount()
{
    const char* text = std::getenv("VELTRA_OBJECTIVE_GAMES");
    if (text == nullptr)
        return 12;
    char* end = nullptr;
    errno = 0;
    const long count = std::strtol(text, &end, 10);
    const bool whole = end != text && *end == '\0' && errno == 0;
    return whole && count > 0 && count <= 100000 ? static_cast<int>(count) : 0;
}

void print(const char* what, int games, const ObjectiveTally& t)
{
    std::printf("%s: %d games; won and judged: %d safety, %d reachability, %d cooperative, %d cooperative "
                "safety, %d Büchi; %d with a broken promise, %d refused queries; %d runs under S ending in another "
                "error of the model's own than its own runs' first, %d cooperative strategies whose runs stand "
                "where the model stands\n",
                what, games, t.won[Safety], t.won[Reach], t.won[Cooperative], t.won[CooperativeSafety],
                t.won[Buchi], t.faults, t.refused, t.otherModelErrors, t.cooperativeStandstills);
}

// The games of generator seed 104 (objectiveGameCount of them), both stores: every strategy of
// every kind keeps its promise in the searches and the runs under it, and they agree.
TEST(StrategyObjectives, SearchesAndRunsUnderStrategiesOfEveryObjectiveAgree)
{
    const int games = objectiveGameCount();
    ASSERT_GT(games, 0) << "VELTRA_OBJECTIVE_GAMES must be a whole number from 1 to 100000";
    const ObjectiveTally tally = checkGames(104, games);
    EXPECT_EQ(tally.faults, 0);
    EXPECT_EQ(tally.refused, 0);
    for (int kind = 0; kind < kindCount; ++kind)
        EXPECT_GT(tally.won[kind], 0) << kindName(static_cast<Kind>(kind)) << " objectives were never won";
    print("objective games", games, tally);
}

// The move-kinds games of generator seed 104 (objectiveGameCount of them), both stores, with
// controllable idle loops beside urgent locations and urgent sends: the same promises.
TEST(StrategyObjectives, SearchesAndRunsAgreeOverUrgentSynchronisedAndIdleMoves)
{
    const int games = objectiveGameCount();
    ASSERT_GT(games, 0) << "VELTRA_OBJECTIVE_GAMES must be a whole number from 1 to 100000";
    const ObjectiveTally tally = checkGames(104, games, 0, Family::MoveKinds);
    EXPECT_EQ(tally.faults, 0);
    EXPECT_EQ(tally.refused, 0);
    for (int kind = 0; kind < kindCount; ++kind)
        EXPECT_GT(tally.won[kind], 0) << kindName(static_cast<Kind>(kind)) << " objectives were never won";
    print("move-kinds objective games", games, tally);
}

// The generated games whose strategies broke a promise while the rules were mended, one of each
// kind (seed 104, both stores):
// - game 8: a Büchi strategy went round through its goal at one moment (an idle loop of another
//   process counted as meeting the goal again, then a cycle L1 -> L0 -> L1), and its runs ended
//   where they stood, short of the goal: "40 runs under S miss T1.L1" (an idle move meets no goal
//   again; a run makes such a cycle up to the goal and ends there). Game 2 broke it the same way;
//   its goal T1.L1 is met again by T1's cycle L1 -> L0 -> L1 of the controller's, made at a
//   moment where T2's loop of the environment's is closed (just after T2's reset), while T2's
//   loop that changes nothing, enabled in the goal, is the environment's own Zeno play there;
// - game 229: the liveness search under a Büchi strategy let time pass for ever in the open zone
//   `T0.x > 1` of its move L0 -> L1: `A<> (T0.L1) under S` F and `E[] !(T0.L1) under S` T (time
//   passes for ever only through a strategy's waiting parts).
// Against the code before this work every game of the test refused its queries with decimal exit
// rates ("$Property_cannot_be_checked_on_this_system").
TEST(StrategyObjectives, GamesThatBrokeAPromise)
{
    for (const int game : {2, 8, 229}) {
        const ObjectiveTally tally = checkGames(104, 1, game);
        EXPECT_EQ(tally.faults, 0) << "game " << game;
        EXPECT_EQ(tally.refused, 0) << "game " << game;
        EXPECT_GT(tally.won[Buchi], 0) << "game " << game;
    }
}

// The move-kinds games whose Büchi goal is won only because the environment's moves into the
// goal meet it again, also where they change nothing (seed 104, both stores); every game lost
// all its Büchi objectives while such a move counted as a way out of the goal. In game 0 T0 stays
// in L0, where its urgent send of the environment's (u!, n = 2) keeps time at 0 for ever: every
// play is at one moment, where the environment must move again and again (its send is due, or
// T1's loop of the environment's goes round), and in T0.L0 at every step, so
// control: A[] A<> (T0.L0) is won; games 5, 6 and 10 win
// T0.L0, T0.L0 and T1.L0 beside loops of the environment's that change nothing in the goal. The
// strategies keep their promises: every play of S meets the goal again and again, every run
// meets it.
TEST(StrategyObjectives, MoveKindsBuchiGoalsBesideTheEnvironmentsLoops)
{
    for (const int game : {0, 5, 6, 10}) {
        const ObjectiveTally tally = checkGames(104, 1, game, Family::MoveKinds);
        EXPECT_EQ(tally.faults, 0) << "game " << game;
        EXPECT_EQ(tally.refused, 0) << "game " << game;
        EXPECT_GT(tally.won[Buchi], 0) << "game " << game;
    }
}

// The move-kinds games whose searches under S broke a promise before a valuation that time cannot
// leave and that the controller wins only through the environment's forced move (its urgent send,
// its edge out of an urgent location) had a rule of its own (seed 104, both stores): an idle loop
// of the controller's beside it (T0's loop `x0 >= 0` in game 41, beside T1's urgent send to the
// goal T1.L1) became the strategy's move there, and the search under S went round it for ever:
// "E<> true, A<> false" for the reachability strategies and "A<> false, E[] !goal true" for the
// Büchi ones, where every run under S met the goal.
TEST(StrategyObjectives, MoveKindsGamesThatBrokeAPromise)
{
    for (const int game : {41, 69, 70, 112}) {
        const ObjectiveTally tally = checkGames(104, 1, game, Family::MoveKinds);
        EXPECT_EQ(tally.faults, 0) << "game " << game;
        EXPECT_EQ(tally.refused, 0) << "game " << game;
        EXPECT_GT(tally.won[Reach], 0) << "game " << game;
    }
}

// The move-kinds games whose runs under S end otherwise than the model's own first run, judged
// through the model's own searches (seed 104, both stores); each class counted before the runs
// of safety, cooperative and cooperative safety strategies were judged:
// - game 76: the same time-lock, found by the race under S (no process named: T0's edges are
//   the controller's and run in no race) and by T0's edge choice in the model's own runs
//   ("in T0.L2"), in the same state at time 0;
// - game 24: "$Non_deterministic_input_is_not_supported_by_SMC" at T0's receiver n == 2, c?
//   beside its other receiver c? (T2's send c! meets both), where the model's own runs first
//   meet the Zeno guard;
// - game 291: a time-lock in T1.L1 at its invariant's end (x1 = 3), where T0's send of the
//   environment's is enabled but drawn after a positive delay, and the model's own runs first
//   meet the Zeno guard;
// - games 61 and 610: cooperative strategies whose runs stop where a play of S stands (at time 0
//   in T0's urgent L0; at time 1, T0's invariant end), where the searches follow on the
//   environment's edge whose draw is positive (0 and about 20 of 40 runs meet the goal);
// - game 801: T0's urgent send of the controller's, enabled at every moment, keeps time at 0
//   in every play of the cooperative strategy, and the runs under it let time pass to 40 (the
//   send's urgency was not read where it races with no edge of the environment's).
TEST(StrategyObjectives, MoveKindsRunsThatEndAsTheModelsOwnDo)
{
    for (const int game : {24, 61, 76, 291, 610, 801}) {
        const ObjectiveTally tally = checkGames(104, 1, game, Family::MoveKinds);
        EXPECT_EQ(tally.faults, 0) << "game " << game;
        EXPECT_EQ(tally.refused, 0) << "game " << game;
        EXPECT_GT(tally.otherModelErrors + tally.cooperativeStandstills, 0) << "game " << game;
    }
}

// The move-kinds games whose runs under S broke a promise past the first 300 (seed 104, both
// stores):
// - game 840: at time 0 T0's only edge of the environment's opens later, and T2's edge of the
//   environment's out of its urgent location is due; the race fell to T0 about half the time,
//   which had nothing to take, and the run stopped: the runs under a cooperative strategy missed
//   a goal that every play of S meets (an edge of the environment's due at that moment is made
//   whoever wins the race);
// - game 593: beside a winner with nothing to take, the only edge due elsewhere is an
//   environment's loop that changes nothing; taking it again and again ended the runs in
//   "Probably Zeno behavior", where the model's own runs report the time-lock in T0.L2 (such a
//   loop is no way on: the run stops there as the model's own runs do).
TEST(StrategyObjectives, MoveKindsRunsWhereTheRaceWinnerHasNothingToTake)
{
    for (const int game : {593, 840}) {
        const ObjectiveTally tally = checkGames(104, 1, game, Family::MoveKinds);
        EXPECT_EQ(tally.faults, 0) << "game " << game;
        EXPECT_EQ(tally.refused, 0) << "game " << game;
        EXPECT_GT(tally.won[Cooperative], 0) << "game " << game;
    }
}

// Game 365 (seed 104): under the federation store alone the runs of its safety and cooperative
// safety strategies answered "Strategies only work from winning states." The check whether the
// strategy's moves at a moment go round in place read the guards of every edge on a copy of the
// run's state; a guard's check put one clock (x1, 3 - 2.1e-9) onto its bound `x1 >= 3` while the
// clock beside it stayed, and the strategy was then asked at that copy, whose clock difference no
// zone of its rules holds. Both stores now agree.
TEST(StrategyObjectives, MoveKindsRunsAskTheStrategyAtTheirOwnClocks)
{
    const ObjectiveTally tally = checkGames(104, 1, 365, Family::MoveKinds);
    EXPECT_EQ(tally.faults, 0);
    EXPECT_EQ(tally.refused, 0);
    EXPECT_GT(tally.won[Safety], 0);
    EXPECT_GT(tally.won[CooperativeSafety], 0);
}

// The judge's time-lock oracle over small games of the generator's form: a run's time-lock in a
// state is the model's only where time stands there, no edge of the controller's is open and no
// edge of the environment's is due (derived by hand per row).
TEST(StrategyObjectives, TheJudgeTakesATimeLockForTheModelsOnlyWhereItsRunsStop)
{
    // T0: L0 (x0 <= 2) -> L1, by the controller from x0 >= 3 (never) and by the environment
    // from `envGuard`; L1 has an exit rate.
    auto game = [](const std::string& envGuard) {
        return "<nta><declaration>clock x0;</declaration><template><name>T0</name><location id=\"m0l0\"><name>L0"
               "</name><label kind=\"invariant\">x0 &lt;= 2</label></location><location id=\"m0l1\"><name>L1</name>"
               "<label kind=\"exponentialrate\">1</label></location><init ref=\"m0l0\"/><transition><source "
               "ref=\"m0l0\"/><target ref=\"m0l1\"/><label kind=\"guard\">x0 &gt;= 3</label></transition>"
               "<transition controllable=\"false\"><source ref=\"m0l0\"/><target ref=\"m0l1\"/><label "
               "kind=\"guard\">" +
               envGuard + "</label></transition></template><system>system T0;</system></nta>";
    };
    auto report = [](const std::string& clock) {
        return "Time-lock error:\nState:\n( T0.L0 ) #t(0)=0 #time=" + clock + " x0=" + clock + "\n ";
    };
    struct Row
    {
        std::string envGuard, clock;
        bool models;
        const char* why;
    };
    const Row rows[] = {
        {"x0 &lt;= 1", "2", true, "at the invariant's end nothing is open: the model's own time-lock"},
        {"x0 &gt;= 1", "2", false, "the environment's edge out of the stopping L0 is due at x0 = 2"},
        {"x0 &lt;= 1", "1.5", false, "time can pass at x0 = 1.5"},
        {"x0 &lt;= 1", "2.5", false, "no state of the model has x0 = 2.5 in L0"},
    };
    smc::registerStatisticalEngines();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.envGuard + " at x0 = " + row.clock + ": " + row.why);
        Game session(game(row.envGuard));
        EXPECT_EQ(modelGivesTheError(session, game(row.envGuard), report(row.clock), ""), row.models);
    }
}

}  // namespace strategy_objectives_test
