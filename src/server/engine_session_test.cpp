// The session's life: option changes that keep or rebuild the model checker,
// the states a load leaves it in, and strategy selection by name.
#include "server/engine_session.h"

#include "server/option_parser.h"
#include "server/protocol_errors.h"

#include "base/exceptions.h"
#include "dbm/fed.h"
#include "games/kolu_model_checker.h"
#include "games/state_set.h"
#include "model/strategy_interface.h"
#include "qova/document/document.h"
#include "verifier/checker/model_checker.h"

#include <boost/program_options/cmdline.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <malloc.h>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRA_HEAP_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELTRA_HEAP_UNDER_ASAN 1
#endif
#ifdef VELTRA_HEAP_UNDER_ASAN
// The sanitizer's count of the bytes it has handed out and not taken back.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
// One process with a clock: A (x <= 5) -> B.
const char* const small_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 5</label></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 2</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";

// The same with a guard over an undeclared name: a load error.
std::string broken_model()
{
    std::string xml = small_model;
    xml.replace(xml.find("x &gt;= 2"), 9, "y &gt;= 2");
    return xml;
}

TEST(EngineSession, OptionChangesKeepOrRebuildTheChecker)
{
    struct Case
    {
        const char* name;
        const char* first;   // options in force before
        const char* second;  // options set then
        bool rebuilt;
    };
    const Case cases[] = {
        {"SameOptions", "", "", false},
        {"AlphaOnly", "", "--alpha 0.01", false},
        {"StateRepresentation", "", "--state-representation 0", true},
        {"HashtableSize", "", "--hashtable-size 20", true},
        // Randomized search parameters count only for the randomized exploration.
        {"DepthExhaustive", "", "--rdepth 100", false},
        {"DepthRandomized", "--exploration 1", "--exploration 1 --rdepth 100", true},
        {"TraceKindRandomized", "--exploration 1 --diagnostic -1", "--exploration 1 --diagnostic 0", true},
        {"FastestToShortestRandomized", "--exploration 1 --diagnostic 2", "--exploration 1 --diagnostic 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_session session;
        session.reset_options(c.first);
        ASSERT_FALSE(session.new_system(small_model)->hasErrors());
        // The checker's generation, not its address: a rebuilt checker may be given
        // the very block its predecessor was freed from.
        const uint64_t before = session.checker_generation();
        session.reset_options(c.second);
        ModelChecker* after = session.get_model_checker();
        EXPECT_EQ(session.checker_generation() != before, c.rebuilt);
        // The checker in place works with the new options.
        EXPECT_EQ(after->getOptions().smc.alpha, session.get_options().smc.alpha);
        EXPECT_EQ(after->getOptions().stateRepresentation, session.get_options().stateRepresentation);
    }
}

TEST(EngineSession, SecondSetOptionsForgetsTheFirst)
{
    engine_session session;
    session.reset_options("--alpha 0.01 --state-representation 0");
    session.reset_options("--beta 0.2");
    EXPECT_EQ(session.get_options().smc.alpha, default_options().smc.alpha);
    EXPECT_EQ(session.get_options().stateRepresentation, default_options().stateRepresentation);
    EXPECT_EQ(session.get_options().smc.beta, 0.2);
}

// The session and the option strings share one record of defaults: a fresh session holds
// what a string that names nothing gives. Over every option the parser describes: a string
// that names it (with a value other than its default where it has one) changes the checker
// only when the option is one that makes it compile the model anew, keeping the strategies
// otherwise; and a string that names nothing then gives the fresh session's options back.
TEST(EngineSession, EveryOptionNotNamedHoldsTheValueOfAFreshSession)
{
    // The options that make the checker compile the model anew, by the names the manual gives
    // (docs/server-protocol.md); -A, -C and -Z choose a state representation.
    const std::set<std::string> recompiling = {
        "--exploration", "--statespace-consumption", "--state-representation", "--discrete-representation",
        "--extrapolation", "--hashtable-size", "--reuse-statespace", "--modest", "--strategy-store",
        "--convex-hull", "--disable-memory-reduction", "--bit-state-hashing"};
    // One string per option. -b chooses breadth-first search, the default order; -V, -W and
    // --random-semantics are accepted and change nothing; --silence-progress is always off in
    // a session, whose checks report progress whenever a listener is installed.
    const std::map<std::string, std::string> naming = {
        {"--query-index", "--query-index 2"}, {"--hashtable-size", "--hashtable-size 20"},
        {"--extrapolation", "--extrapolation 1"}, {"--diagnostic", "--diagnostic 0"},
        {"--search-order", "--search-order 1"}, {"--exploration", "--exploration 1"},
        {"--state-representation", "--state-representation 0"},
        {"--discrete-representation", "--discrete-representation 1"},
        {"--statespace-consumption", "--statespace-consumption 0"}, {"--reuse-statespace", "--reuse-statespace"},
        {"--modest", "--modest"}, {"--random-semantics", "--random-semantics 1"}, {"--rand-heur", "--rand-heur 2"},
        {"--rdepth", "--rdepth 100"}, {"--rtimeout", "--rtimeout 5"},
        {"--histogram-bar-count", "--histogram-bar-count 7"}, {"--parametric-comp", "--parametric-comp 0"},
        {"--smc-coverage", "--smc-coverage"}, {"--resolution", "--resolution 500"},
        {"--probability-log", "--probability-log runs.log"}, {"--lower-delta", "--lower-delta 0.02"},
        {"--upper-delta", "--upper-delta 0.03"}, {"--alpha", "--alpha 0.01"}, {"--beta", "--beta 0.02"},
        {"--epsilon", "--epsilon 0.03"}, {"--u0", "--u0 0.8"}, {"--u1", "--u1 1.2"},
        {"--histogram-bar-width", "--histogram-bar-width 0.5"}, {"--discretization", "--discretization 0.1"},
        {"--truncation-error", "--truncation-error 0.1"}, {"--truncation-time-error", "--truncation-time-error 0.2"},
        {"--sampling-time", "--sampling-time 0.5"}, {"--seed", "--seed 5"},
        {"--backwards-order", "--backwards-order 0"}, {"--priority-order", "--priority-order 2"},
        {"--strategy-store", "--strategy-store 1"}, {"--generate-strategy", "--generate-strategy 1"},
        {"--learning-method", "--learning-method 2"}, {"--filter", "--filter 1"}, {"--good-runs", "--good-runs 7"},
        {"--total-runs", "--total-runs 9"}, {"--runs-pr-state", "--runs-pr-state 3"},
        {"--eval-runs", "--eval-runs 4"}, {"--max-iterations", "--max-iterations 2"},
        {"--max-imitation", "--max-imitation 2"}, {"--reset-no-better", "--reset-no-better 2"},
        {"--max-reset-learning", "--max-reset-learning 2"}, {"--qlearning-alpha", "--qlearning-alpha 3"},
        {"--indifference-smoothing", "--indifference-smoothing 3"},
        {"--random-search-limit", "--random-search-limit 0.2"},
        {"--deterministic-search-limit", "--deterministic-search-limit 0.7"},
        {"--split-upper-t", "--split-upper-t 2"}, {"--split-lower-t", "--split-lower-t 0.3"},
        {"--split-ks", "--split-ks 0.5"}, {"--split-filter-rate", "--split-filter-rate 0.1"},
        {"--split-filter-val", "--split-filter-val 0.5"}, {"--discount", "--discount 0.5"},
        {"--indifference-scale", "--indifference-scale 0.01"}, {"--prefix", "--prefix trace"}, {"-W", "-W"},
        {"--post-symbolic", "--post-symbolic"}, {"--pre-symbolic", "--pre-symbolic"}, {"--nosummary", "--nosummary"},
        {"--save-trace", "--save-trace out.trace"}, {"--simulation-format", "--simulation-format csv"},
        {"--save-document", "--save-document out.xml"}, {"--fmu", "--fmu model.fmu"},
        {"--silence-progress", "--silence-progress"}, {"--summary", "--summary"}, {"--test-alpha", "--test-alpha 0.1"},
        {"--convex-hull", "--convex-hull"}, {"--disable-memory-reduction", "--disable-memory-reduction"},
        {"--bit-state-hashing", "--bit-state-hashing"}, {"-b", "-b"}, {"-d", "-d"},
    };
    VerificationOptions scratch;
    const auto described = describeAllOptions(scratch).options();
    ASSERT_FALSE(described.empty());
    for (const auto& option : described) {
        const std::string name = option->canonical_display_name(boost::program_options::command_line_style::allow_long);
        SCOPED_TRACE(name);
        const auto it = naming.find(name);
        ASSERT_NE(it, naming.end()) << "no string names the option";
        engine_session session;
        const VerificationOptions fresh = session.get_options();
        EXPECT_TRUE(fresh == default_options());
        ASSERT_FALSE(session.new_system(small_model)->hasErrors());
        const query_result game = session.run_query("strategy S = control: A<> P.B");
        ASSERT_EQ(game.index(), 0u);
        ASSERT_EQ(std::get<symbolic_result>(game).status, 0);  // "T"
        const uint64_t generation = session.checker_generation();
        session.reset_options(it->second);
        if (recompiling.count(name)) {
            EXPECT_NE(session.checker_generation(), generation) << it->second;
        } else {
            EXPECT_EQ(session.checker_generation(), generation) << it->second;
            EXPECT_EQ(session.get_strategy_names(), std::vector<std::string>{"S"}) << it->second;
        }
        session.reset_options("");
        EXPECT_TRUE(session.get_options() == fresh) << it->second;
    }
}

TEST(EngineSession, RejectedDocumentIsNeverCompiled)
{
    engine_session session;
    EXPECT_THROW(session.create_model_checker(), protocol_error);  // no document yet
    QOVA::Document* document = session.new_system(broken_model());
    ASSERT_TRUE(document->hasErrors());
    EXPECT_FALSE(session.has_model_checker());
    // An option change that would rebuild the checker leaves the rejected model alone.
    session.reset_options("--state-representation 0");
    EXPECT_FALSE(session.has_model_checker());
    EXPECT_THROW(session.run_query("E<> true"), RuntimeException);
    // A good model afterwards is ready.
    ASSERT_FALSE(session.new_system(small_model)->hasErrors());
    EXPECT_TRUE(session.has_model_checker());
}

// Selecting by name: without a model only the empty name is answered; with one, a name
// the checker does not hold selects nothing and raises nothing, and the failed look-up
// also drops the concrete simulator's selection (it must not go on steering by a
// strategy the client replaced).
TEST(EngineSession, UnknownStrategyNameSelectsNothing)
{
    struct Inert : StrategyInterface
    {
        void delay(SymbolicState&) override {}
        bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
        bool isZoneStable() const override { return true; }
    };
    engine_session session;
    EXPECT_THROW(session.set_zone_strategy("s"), RuntimeException);  // no model
    EXPECT_THROW(session.set_strategy("s"), RuntimeException);
    EXPECT_THROW(session.get_strategy_names(), RuntimeException);
    EXPECT_NO_THROW(session.set_strategy(""));
    EXPECT_NO_THROW(session.set_zone_strategy(""));
    ASSERT_FALSE(session.new_system(small_model)->hasErrors());
    EXPECT_TRUE(session.get_strategy_names().empty());
    auto s = std::make_shared<Inert>();
    session.get_model_checker()->getStrategies()["s"] = s;
    session.set_strategy("s");
    session.set_zone_strategy("s");
    ASSERT_EQ(session.get_strategy(), s);

    EXPECT_NO_THROW(session.set_zone_strategy("nowhere"));
    EXPECT_FALSE(session.get_zone_strategy());
    EXPECT_FALSE(session.get_strategy());

    session.set_zone_strategy("s");
    EXPECT_FALSE(session.find_strategy("nowhere"));
    EXPECT_EQ(session.get_zone_strategy(), s);  // find_strategy clears only the simulator's
    EXPECT_EQ(session.find_strategy("s"), s);
    EXPECT_NO_THROW(session.set_strategy("nowhere"));
    EXPECT_FALSE(session.get_strategy());
    // The empty name clears a selection.
    session.set_zone_strategy("");
    EXPECT_FALSE(session.get_zone_strategy());
}

// Every model gets the game checker, also after the options rebuilt it: small_model's
// only edge is the controller's, taken at some x in [2, 5], so the game to B is won and
// its strategy stored under its name; the base checker's queries are answered as before.
TEST(EngineSession, CheckerAnswersGamesAndStoresTheirStrategies)
{
    engine_session session;
    ASSERT_FALSE(session.new_system(small_model)->hasErrors());
    for (const char* options : {"", "--state-representation 0"}) {
        SCOPED_TRACE(options);
        session.reset_options(options);
        EXPECT_NE(dynamic_cast<KoluModelChecker*>(session.get_model_checker()), nullptr);
        const query_result game = session.run_query("strategy S = control: A<> P.B");
        ASSERT_EQ(game.index(), 0u);
        EXPECT_EQ(std::get<symbolic_result>(game).status, 0);  // "T"
        EXPECT_EQ(std::get<symbolic_result>(game).message, "$v_gameInfoPlay\n");
        EXPECT_EQ(session.get_strategy_names(), std::vector<std::string>{"S"});
        session.set_zone_strategy("S");
        EXPECT_TRUE(session.get_zone_strategy());
        const query_result reach = session.run_query("E<> P.B");
        ASSERT_EQ(reach.index(), 0u);
        EXPECT_EQ(std::get<symbolic_result>(reach).status, 0);
    }
}

TEST(EngineSession, QueriesAreNotKeptAfterTheirCheck)
{
    engine_session session;
    ASSERT_FALSE(session.new_system(small_model)->hasErrors());
    for (int i = 0; i < 5; ++i) {
        const query_result r = session.run_query("E<> P.B");
        ASSERT_EQ(r.index(), 0u);
        EXPECT_EQ(std::get<symbolic_result>(r).status, 0);  // "T"
    }
    EXPECT_EQ(session.kept_queries(), 0u);
}

// A model that compiles with an error (a guard whose clock part is no zone) keeps its
// checker, but no check runs on what was compiled: each answers the first error,
// from the initial state or a given one, and after the checker was rebuilt.
TEST(EngineSession, ModelThatFailedToCompileAnswersItsFirstErrorToEveryCheck)
{
    std::string xml = small_model;
    xml.replace(xml.find("x &gt;= 2"), 9, "x &gt; 1 || n == 0");
    xml.replace(xml.find("clock x;"), 8, "clock x; int n;");
    engine_session session;
    QOVA::Document* document = session.new_system(xml);
    ASSERT_TRUE(document->hasErrors());
    const std::string first = document->errors.front().message;
    EXPECT_EQ(first, "$Non_convex_clock_guard");
    ASSERT_TRUE(session.has_model_checker());
    session.forget_load_diagnostics();  // as the load's reply does
    auto answers_load_error = [&](const query_result& r) {
        ASSERT_EQ(r.index(), 2u);
        EXPECT_EQ(std::get<error_result>(r).error.msg, first);
    };
    answers_load_error(session.run_query("E<> true"));
    answers_load_error(session.run_query("A[] true"));
    answers_load_error(session.run_query("E<> true", session.get_initial_state()));
    session.reset_options("--state-representation 0");  // a new checker, the same model
    answers_load_error(session.run_query("E<> true"));
    // A good model afterwards answers on its own.
    ASSERT_FALSE(session.new_system(small_model)->hasErrors());
    const query_result good = session.run_query("E<> P.B");
    ASSERT_EQ(good.index(), 0u);
    EXPECT_EQ(std::get<symbolic_result>(good).status, 0);  // "T"
}

// Loads the small model into the session, checks a query with a trace and lists the
// successors of the initial state: the session then holds a checker with a current
// job and traces, stored states and zones, and interned transitions.
void use(engine_session& session)
{
    session.reset_options("--diagnostic 0");
    ASSERT_FALSE(session.new_system(small_model)->hasErrors());
    const query_result r = session.run_query("E<> P.B");
    ASSERT_EQ(r.index(), 0u);
    EXPECT_EQ(std::get<symbolic_result>(r).status, 0);  // "T"
    EXPECT_TRUE(std::get<symbolic_result>(r).trace);
    pooled_symbolic_state initial = session.get_initial_state();
    // From A (x <= 5) the one edge (x >= 2) leads to B.
    EXPECT_EQ(session.get_successors(*initial, nullptr).size(), 1u);
}

// Any owner may simply destroy the session: a local one goes out of scope ...
TEST(EngineSessionLife, LocalSessionIsDestroyedWithItsModel)
{
    engine_session session;
    use(session);
}

// ... and the process-wide one, made before any store its parts go back to, is
// destroyed at exit without being released first. (A fresh process: in this one
// the stores already exist.) Under the sanitizer a part given back to a store that
// is gone ends the process with its report instead of status 0.
TEST(EngineSessionLifeDeathTest, ProcessWideSessionEndsCleanlyAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            engine_session& session = the_session();
            use(session);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
// ---- a long session ------------------------------------------------------------------------

// Bytes the heap holds for the program now (freed blocks not counted).
size_t heap_in_use()
{
#ifdef VELTRA_HEAP_UNDER_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Hundreds of checks of one small model in one session leave the heap nearly as they found
// it: whatever a check makes (its job, its traces, the code its query compiled into the
// model's program and the stack room for it) goes with it. Counted in bytes the heap holds.
// Each query still adds its line to the document's position table (a few bytes, in a
// buffer that doubles): the bound leaves room for that, and for one doubling of it, but
// not for the hundred bytes per check (66 kB here) the compiled code of the queries used to keep.
TEST(EngineSessionLife, ManyChecksKeepTheHeapFlat)
{
    engine_session session;
    ASSERT_FALSE(session.new_system(small_model)->hasErrors());
    const char* const queries[] = {"E<> P.B", "A[] P.A", "sup{P.A}: x", "E<> P.A and x > 7", "A<> P.B"};
    auto run = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const char* query = queries[static_cast<size_t>(i) % std::size(queries)];
            const query_result r = session.run_query(query);
            if (r.index() != 0)
                ADD_FAILURE() << query << " was not answered as a symbolic query";
        }
    };
    // The first checks fill the stores and caches that every later check reuses.
    run(100);
    const size_t before = heap_in_use();
    run(600);
    const size_t after = heap_in_use();
    RecordProperty("heap_growth_bytes", std::to_string(static_cast<long long>(after) - static_cast<long long>(before)));
    EXPECT_LE(after, before + 32 * 1024) << "the heap grew from " << before << " to " << after << " bytes over 600 checks";
}
}  // namespace

namespace
{
// Ten copies of a controller, each with its own clock: the game's zone graph and its
// federations grow by megabytes a second, and the search runs for minutes.
const char* const growing_game = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>const int N = 10;
typedef int[0,N-1] id_t;</declaration>
  <template>
    <name>C</name>
    <parameter>const id_t id</parameter>
    <declaration>clock x; int[0,3] k = 0;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 5</label></location>
    <location id="m"><name>M</name><label kind="invariant">x &lt;= 4</label></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="m"/><label kind="guard">x &gt;= 1</label><label kind="assignment">x = 0, k = (k + 1) % 4</label></transition>
    <transition controllable="false"><source ref="a"/><target ref="a"/><label kind="guard">x &gt;= 2</label><label kind="assignment">x = 0</label></transition>
    <transition controllable="false"><source ref="m"/><target ref="a"/><label kind="guard">x &gt;= 3</label><label kind="assignment">x = 0</label></transition>
    <transition><source ref="m"/><target ref="b"/><label kind="guard">x &gt;= 2 &amp;&amp; k == 3 &amp;&amp; id == 0</label></transition>
  </template>
  <system>system C;</system>
</nta>
)";

/** Chunks of federation blocks and member nodes the process-wide pools hold. */
size_t federation_chunks()
{
    return dbm::fedBlockPool().chunkCount() + dbm::fedNodePool().chunkCount();
}

/** Stops the job at the first report after the process has grown by 64 MB (or at the
 * sixtieth report), noting the pools' chunks then. */
class InterruptOnceGrown : public progress_listener
{
public:
    bool progress(const progress_info& info) override
    {
        if (!armed)
            return false;
        if (reports++ == 0)
            first_rss_kb = info.rss;
        chunks_at_stop = federation_chunks();
        return info.rss > first_rss_kb + 64 * 1024 || reports >= 60;
    }
    bool armed = false;
    int reports = 0;
    uint64_t first_rss_kb = 0;
    size_t chunks_at_stop = 0;
};
}  // namespace

// An interrupted game gives its memory back once its reply is out: the partial game graph
// is not kept for later queries, and the zones and federations it freed leave the pools.
// Before, the graph stayed as a kept state set and the pools held every freed federation,
// so the heap stayed near its size at the interruption.
TEST(EngineSessionLife, AnInterruptedGameGivesItsMemoryBack)
{
    engine_session session;
    InterruptOnceGrown listener;
    session.set_listener(&listener);
    ASSERT_FALSE(session.new_system(growing_game)->hasErrors());
    // A first check makes the stores and caches every check reuses.
    ASSERT_EQ(session.run_query("E<> C(0).M").index(), 0u);
    session.after_reply();
    const size_t before = federation_chunks();

    listener.armed = true;
    const query_result game = session.run_query("control: A<> C(0).B");
    listener.armed = false;
    ASSERT_EQ(game.index(), 0u);
    EXPECT_EQ(std::get<symbolic_result>(game).status, 5);  // "I"
    // The search had filled thousands of chunks when it was stopped.
    ASSERT_GT(listener.chunks_at_stop, before + 1000);

    session.after_reply();
    const auto* game_checker = dynamic_cast<KoluModelChecker*>(session.get_model_checker());
    ASSERT_NE(game_checker, nullptr);
    EXPECT_EQ(game_checker->getStateSet(), nullptr);
    EXPECT_LT(dbm::cachedPoolBytes(), size_t{4} << 20);
    EXPECT_LE(federation_chunks(), before + (listener.chunks_at_stop - before) / 10)
        << before << " chunks before the game, " << listener.chunks_at_stop << " at the interruption";
    // The next query is answered (C(0) reaches M at x = 1).
    const query_result next = session.run_query("E<> C(0).M");
    ASSERT_EQ(next.index(), 0u);
    EXPECT_EQ(std::get<symbolic_result>(next).status, 0);  // "T"
    session.set_listener(nullptr);
}

namespace
{
// The ten controllers of growing_game beside a switch S that the controller can throw at
// once: a game to reach S.On is won at the first state, while no state has C(0) and C(1)
// both in B (only C(0) may enter it), so a search for one visits every state there is.
std::string controllers_and_switch()
{
    std::string xml = growing_game;
    const std::string system = "<system>system C;</system>";
    xml.replace(xml.find(system), system.size(),
                "<template><name>S</name><location id=\"f\"><name>Off</name><label kind=\"invariant\">"
                "t &lt;= 0</label></location><location id=\"o\"><name>On</name></location><init ref=\"f\"/>"
                "<transition><source ref=\"f\"/><target ref=\"o\"/></transition></template>"
                "<system>system C, S;</system>");
    const std::string declarations = "typedef int[0,N-1] id_t;";
    xml.replace(xml.find(declarations), declarations.size(), declarations + "\nclock t;");
    return xml;
}

/** Stops the job at the first report after the checker's search (or game) has stored at
 * least `states` states more than at the opening report, when stores of earlier searches
 * may still be there (or at the sixtieth report). */
class InterruptOnceStored : public progress_listener
{
public:
    InterruptOnceStored(engine_session& session, uint64_t states): session(session), states(states) {}
    bool progress(const progress_info&) override
    {
        if (!armed)
            return false;
        ModelChecker* checker = session.get_model_checker();
        uint64_t now = checker->storedStates();
        if (const auto* games = dynamic_cast<KoluModelChecker*>(checker); games && games->getStateSet())
            now += static_cast<uint64_t>(games->getStateSet()->getSize());
        if (reports++ == 0)
            at_opening = now;
        // The most seen: a closing report comes after a stopped game let go of its state set.
        stored = std::max(stored, now > at_opening ? now - at_opening : 0);
        return stored >= states || reports >= 60;
    }
    /** Ready for the next check. */
    void rearm()
    {
        armed = true;
        reports = 0;
        stored = 0;
    }
    engine_session& session;
    const uint64_t states;
    bool armed = false;
    int reports = 0;
    uint64_t at_opening = 0;
    uint64_t stored = 0;
};

const char* const endless_search = "E<> C(0).B and C(1).B";

// The stores of a thousand states and more are released after the reply (the server's
// threshold is larger: the tests stay short); the searches below store four thousand.
constexpr size_t release_from = 1000;
constexpr uint64_t search_states = 4000;

/** A session over controllers_and_switch() whose checks report to an InterruptOnceStored
 * listener for search_states states, disarmed until a test arms it; the listener goes with
 * the session. */
struct StoringSession
{
    StoringSession()
    {
        // A won game's state set stays for the next game only where the state space is
        // reused; a session reuses it only when its options say so.
        session.reset_options("--reuse-statespace");
        session.set_listener(&listener);
    }
    ~StoringSession() { session.set_listener(nullptr); }
    StoringSession(const StoringSession&) = delete;
    StoringSession& operator=(const StoringSession&) = delete;

    /** Loads the model; answers whether it loaded without errors. */
    bool load() { return !session.new_system(controllers_and_switch())->hasErrors(); }

    /** Checks the query; answers its status (0 "T" .. 5 "I"), or -1 with a failure when it
     * does not answer a symbolic result. */
    int32_t status(const std::string& query)
    {
        const query_result result = session.run_query(query);
        if (result.index() != 0) {
            ADD_FAILURE() << query << " answers no symbolic result";
            return -1;
        }
        return std::get<symbolic_result>(result).status;
    }

    engine_session session;
    InterruptOnceStored listener{session, search_states};
};
}  // namespace

// An interrupted search gives its stores back once its reply is out. Before, the states it
// had stored stayed until the next check, which spent seconds emptying the store state by
// state before it began. Nothing else holds the stores here: they go as a whole.
TEST(EngineSessionLife, AnInterruptedSearchGivesItsStoresBack)
{
    StoringSession s;
    ASSERT_TRUE(s.load());
    s.session.get_model_checker()->setReleaseFromStates(release_from);
    s.listener.armed = true;
    EXPECT_THROW(s.session.run_query(endless_search), InterruptedException);
    s.listener.armed = false;
    ModelChecker* checker = s.session.get_model_checker();
    ASSERT_GE(checker->storedStates(), search_states);
    ASSERT_GT(checker->zoneMemoryBytes(), 0u);

    s.session.after_reply();
    EXPECT_EQ(checker->storedStates(), 0u);
    EXPECT_EQ(checker->zoneMemoryBytes(), 0u);
    // The next query is answered (C(0) reaches M at x = 1).
    EXPECT_EQ(s.status("E<> C(0).M"), 0);  // "T"
}

// The store of an interrupted search that nothing else holds, with its storages and zone
// allocator, is handed over to be freed apart from the requests (a thread of its own in the
// server; here a runner of the test's own, which holds it back): the checker lets go of it in
// the after-reply work at once, and the next query is answered while it is still there. Before,
// the checker freed it in the after-reply work itself, and a request that came right after the
// reply of a long search waited for that. The checker keeps its System while the store is
// being freed (the store's discrete storage holds it too): dropping the model waits for it.
TEST(EngineSessionLife, TheNextQueryIsAnsweredWhileAnInterruptedSearchsStoreIsFreed)
{
    StoringSession s;
    // Whatever a failed assertion leaves handed over goes before the session does.
    struct Runner
    {
        std::vector<std::function<void()>> handed;
        ~Runner()
        {
            for (auto& work : handed)
                work();
        }
    } runner;
    ASSERT_TRUE(s.load());
    ModelChecker* checker = s.session.get_model_checker();
    checker->setReleaseFromStates(release_from);
    checker->setBackgroundRelease([&runner](std::function<void()> work) { runner.handed.push_back(std::move(work)); });
    s.listener.armed = true;
    EXPECT_THROW(s.session.run_query(endless_search), InterruptedException);
    s.listener.armed = false;
    ASSERT_GE(checker->storedStates(), search_states);

    EXPECT_TRUE(s.session.after_reply([] { return true; }, release_from));
    ASSERT_EQ(runner.handed.size(), 1u);
    EXPECT_EQ(checker->storedStates(), 0u);
    EXPECT_EQ(checker->zoneMemoryBytes(), 0u);
    // C(0) reaches M at x = 1, beside the store not yet freed.
    EXPECT_EQ(s.status("E<> C(0).M"), 0);  // "T"

    // The store goes on a thread while the model is dropped: the checker waits for it before
    // its System goes.
    std::function<void()> work = std::move(runner.handed.front());
    runner.handed.clear();
    std::thread freeing(std::move(work));
    s.session.drop_model_checker();
    freeing.join();
    ASSERT_TRUE(s.load());
    EXPECT_EQ(s.status("E<> C(0).M"), 0);  // "T"
}

// The stores of a search that share their storages with a kept game state set are emptied
// a slice at a time: one slice while a request waits (the rest waits for its reply), the
// whole of it when none comes, with the store of a later search stopped meanwhile.
TEST(EngineSessionLife, AStoreSharedWithAGameIsEmptiedInSlices)
{
    StoringSession s;
    ASSERT_TRUE(s.load());
    s.session.get_model_checker()->setReleaseFromStates(release_from);
    // The game's state set is kept for the next game, with the checker's storages.
    ASSERT_EQ(s.status("control: A<> S.On"), 0);  // "T"
    s.session.after_reply();
    ASSERT_NE(dynamic_cast<KoluModelChecker*>(s.session.get_model_checker())->getStateSet(), nullptr);

    s.listener.armed = true;
    EXPECT_THROW(s.session.run_query(endless_search), InterruptedException);
    s.listener.armed = false;
    ModelChecker* checker = s.session.get_model_checker();
    const uint64_t stored = checker->storedStates();
    ASSERT_GE(stored, search_states);

    s.session.after_reply([] { return true; }, release_from);
    EXPECT_EQ(checker->storedStates(), stored - release_from);
    // A query in between is answered as ever (C(0) reaches M at x = 1), beside the store
    // being emptied; its own few states stay with it until the next check.
    EXPECT_EQ(s.status("E<> C(0).M"), 0);  // "T"
    EXPECT_FALSE(s.session.after_reply([] { return true; }, release_from));
    EXPECT_LT(checker->storedStates(), stored - release_from);
    // A second search stopped while the first store is still being emptied: its own store
    // waits for the first and goes after it, when no request comes.
    s.listener.rearm();
    EXPECT_THROW(s.session.run_query(endless_search), InterruptedException);
    s.listener.armed = false;
    ASSERT_GE(checker->storedStates(), search_states);
    EXPECT_TRUE(s.session.after_reply({}, release_from));
    EXPECT_EQ(checker->storedStates(), 0u);
    EXPECT_EQ(s.status("E<> C(0).M"), 0);  // "T"
}

// An interrupted game's graph is freed a slice at a time once its reply is out, and a request
// that comes meanwhile is served between two slices: a search, and a game on the same stores
// (won at its first state), answer as they do alone. Once no request comes, the rest goes
// in one after_reply, and the won game's state set stays for the next game.
TEST(EngineSessionLife, AStoppedGameIsFreedInSlicesWithRequestsServedBetween)
{
    StoringSession s;
    ASSERT_TRUE(s.load());
    s.listener.armed = true;
    const int32_t stopped = s.status("control: A<> C(0).B");
    s.listener.armed = false;
    EXPECT_EQ(stopped, 5);  // "I"
    ASSERT_GE(s.listener.stored, search_states);

    // One slice, then a request is waiting: the rest waits for its reply.
    int asked = 0;
    EXPECT_FALSE(s.session.after_reply(
        [&asked] {
            ++asked;
            return true;
        },
        release_from));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(s.status("E<> C(0).M"), 0);  // "T"
    EXPECT_FALSE(s.session.after_reply([] { return true; }, release_from));
    EXPECT_EQ(s.status("control: A<> S.On"), 0);  // "T"

    int slices = 0;
    while (!s.session.after_reply([] { return true; }, release_from))
        ++slices;
    EXPECT_GE(slices, 1);
    EXPECT_TRUE(s.session.after_reply());
    EXPECT_LT(dbm::cachedPoolBytes(), size_t{4} << 20);
    const auto* game_checker = dynamic_cast<KoluModelChecker*>(s.session.get_model_checker());
    ASSERT_NE(game_checker, nullptr);
    EXPECT_NE(game_checker->getStateSet(), nullptr);
    EXPECT_EQ(s.status("control: A<> S.On"), 0);  // "T"
    EXPECT_TRUE(s.session.after_reply());
}

namespace
{
// Three counters up to M = 100: observing "C(0).v > 5", the first observation set of
// "{ C(0).v > 5 } control: A<> C(0).B" alone holds 6 * 101 * 101 discrete parts, and the
// search grows by tens of megabytes a second for tens of seconds. E<> C(0).v == 6 holds (six
// steps of C(0)).
const char* const counters_game = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>const int M = 100;</declaration>
  <template>
    <name>C</name>
    <parameter>const int[0,2] id</parameter>
    <declaration>int[0,M] v = 0; clock x;</declaration>
    <location id="a"><name>A</name></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="a"/><label kind="guard">v &lt; M</label><label kind="assignment">v = v + 1</label></transition>
    <transition controllable="false"><source ref="a"/><target ref="a"/><label kind="guard">v &gt; 0 &amp;&amp; x &gt;= 1</label><label kind="assignment">v = v - 1, x = 0</label></transition>
    <transition controllable="false"><source ref="a"/><target ref="b"/><label kind="guard">v == M</label></transition>
  </template>
  <system>system C;</system>
</nta>
)";

/** Sets an environment variable for the scope. */
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const char* value): name(name) { ::setenv(name, value, 1); }
    ~ScopedEnvironment() { ::unsetenv(name); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name;
};
}  // namespace

// Fault mended: a game under partial observability ticked its job once per observation set,
// and not at all while no progress was reported, so one large set took memory past the budget
// unchecked. With no listener (no reports) and a budget of 16 MB the game stops with the
// budget's message. The stopped search's sets and states are still held when the error
// leaves (the reply does not wait for them) and go once the reply is out; the next query is
// answered.
TEST(EngineSessionLife, AnObservedGameStopsAtTheMemoryBudgetWithoutReports)
{
    ScopedEnvironment budget("VELTRA_CHECK_MEMORY_MB", "16");
    engine_session session;
    ASSERT_EQ(session.get_listener(), nullptr);
    ASSERT_FALSE(session.new_system(counters_game)->hasErrors());
    std::string message;
    try {
        session.run_query("{ C(0).v > 5 } control: A<> C(0).B");
    } catch (const RuntimeException& e) {
        message = e.what();
    }
    EXPECT_TRUE(std::regex_match(
        message, std::regex(R"(The check needs more memory than it may use: it took about \d+ MB, a check may use 16 MB)")))
        << message;
    const auto* game_checker = dynamic_cast<KoluModelChecker*>(session.get_model_checker());
    ASSERT_NE(game_checker, nullptr);
    EXPECT_NE(game_checker->getLastPODriver(), nullptr);
    session.after_reply();
    EXPECT_EQ(game_checker->getLastPODriver(), nullptr);
    const query_result next = session.run_query("E<> C(0).v == 6");
    ASSERT_EQ(next.index(), 0u);
    EXPECT_EQ(std::get<symbolic_result>(next).status, 0);  // "T"
}

// The next look at a check's memory budget comes before a quarter of the room left could be
// taken at the growth the last looks saw, between 2 ms and 0.25 s. Derived by hand: 40 MB of
// room at 80 MB/s is a quarter of the room in an eighth of a second; 4 MB at 80 MB/s in 1/80 s;
// 400 MB at 80 MB/s in 1.25 s (more than the quarter-second pace); 100 kB at 80 MB/s in 0.3 ms
// (less than the shortest); a check that did not grow, or has no room, keeps the pace or looks
// at once.
TEST(EngineSession, TheBudgetIsLookedAtMoreOftenAsACheckNearsIt)
{
    const struct
    {
        uint64_t room_kb;
        double growth_kb_per_second;
        double seconds;
    } cases[] = {
        {40 * 1024, 80 * 1024, 0.125},
        {4 * 1024, 80 * 1024, 0.0125},
        {400 * 1024, 80 * 1024, 0.25},
        {100, 80 * 1024, 0.002},
        {0, 80 * 1024, 0.002},
        {40 * 1024, 0, 0.25},
        {40 * 1024, -5, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.room_kb) + " kB at " + std::to_string(c.growth_kb_per_second) + " kB/s");
        EXPECT_DOUBLE_EQ(next_memory_look_seconds(c.room_kb, c.growth_kb_per_second), c.seconds);
    }
}

namespace
{
/** Counts the reports and answers "interrupt" from the n-th on (0: never). */
class CountingListener : public progress_listener
{
public:
    explicit CountingListener(int interrupt_at): interrupt_at(interrupt_at) {}
    bool progress(const progress_info&) override { return ++reports == interrupt_at; }
    int reports = 0;
    int interrupt_at;
};

/** Ticks the session's request work for `seconds` of wall-clock time; how many ticks passed. */
int tick_for(engine_session& session, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int ticks = 0;
    while (std::chrono::steady_clock::now() < end) {
        session.tick_request_work();
        ++ticks;
    }
    return ticks;
}
}  // namespace

// The tick of a request's own long work: no report in the first second of the request, then
// about one a second (never one per tick); "interrupt" answered to a report, or a client that
// has gone (asked about four times a second, with or without a listener), stops the work with
// "Interrupted by the user".
TEST(EngineSession, RequestWorkTicksReportAboutOnceASecondAndStopOnInterruptOrAGoneClient)
{
    engine_session session;
    {
        CountingListener listener(0);
        session.set_listener(&listener);
        session.begin_request_work();
        tick_for(session, 0.5);
        EXPECT_EQ(listener.reports, 0);
        tick_for(session, 2.2);
        EXPECT_GE(listener.reports, 1);
        EXPECT_LE(listener.reports, 3);
        session.set_listener(nullptr);
    }
    {
        CountingListener listener(1);
        session.set_listener(&listener);
        session.begin_request_work();
        try {
            tick_for(session, 10);
            ADD_FAILURE() << "the interrupt did not stop the work";
        } catch (const InterruptedException& e) {
            EXPECT_STREQ(e.what(), "Interrupted by the user");
        }
        EXPECT_EQ(listener.reports, 1);
        session.set_listener(nullptr);
    }
    {
        int asked = 0;
        session.set_client_probe([&asked] { return ++asked == 2; });
        session.begin_request_work();
        EXPECT_THROW(tick_for(session, 10), InterruptedException);
        EXPECT_EQ(asked, 2);
        session.set_client_probe({});
    }
}
