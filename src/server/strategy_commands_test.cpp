// The strategy commands through the command loop, and what a selection steers: the
// lists and their order, selection by name (an unknown name selects nothing and
// raises nothing), the commands without a model, and the successor listing under a
// selected zone strategy. The strategies are test doubles put into the checker's
// table by hand: the commands only read the table.
#include "server/strategy_commands.h"

#include "server/engine_session.h"
#include "server/protocol_handler.h"

#include "model/state/symbolic_state.h"
#include "model/strategy_interface.h"
#include "verifier/checker/model_checker.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// One process with a clock: A (x <= 5) -(x >= 2, controllable)-> B.
const char* const strategy_small_model = R"(<?xml version="1.0" encoding="utf-8"?>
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

// A strategy that takes no controllable transition at all (or every one).
class FixedStrategy : public StrategyInterface
{
public:
    FixedStrategy(bool zone_stable, bool takes): zone_stable(zone_stable), takes(takes) {}
    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return takes; }
    bool isZoneStable() const override { return zone_stable; }

private:
    bool zone_stable;
    bool takes;
};

// The command loop over an in-memory input, with the server's command map.
std::string run(const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    protocol_handler handler{in, out};
    handler.set_command_map(get_command_map(&handler));
    handler.run();
    return out.str();
}

std::string req(const std::string& cmd, const std::string& args)
{
    return "{\"cmd\":\"" + cmd + "\",\"args\":\"" + args + "\"}";
}

const std::string strategy_eof_error = "{\"#error\":\"Unexpected EOF. Please terminate by issuing a 'quit' command.\"}\n";
const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";
const std::string no_checker = "{\"#error\":\"Model Checker requested when not initialized\"}";

class StrategyCommands : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(session().new_system(strategy_small_model)->hasErrors());
    }
    void TearDown() override { session().forget_model(); }

    static engine_session& session() { return the_session(); }
    static ModelChecker::StrategyMap& table() { return session().get_model_checker()->getStrategies(); }
};

TEST_F(StrategyCommands, ListsInNameOrderZoneStableOnesAfterTheEmptyName)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, bool>> stored;  // name, zone-stable, in insertion order
        std::string all;
        std::string zone_stable;
    };
    const Case cases[] = {
        {"None", {}, "[]", "[\"\"]"},
        // Stored "b" first: the lists follow the names, not the order of storing.
        {"TwoZoneStable", {{"b", true}, {"a", true}}, "[\"a\",\"b\"]", "[\"\",\"a\",\"b\"]"},
        {"OneNotZoneStable", {{"b", true}, {"a", false}}, "[\"a\",\"b\"]", "[\"\",\"b\"]"},
        // Byte-wise order: capitals before small letters, a prefix before its extensions.
        {"ByteOrder", {{"ab", true}, {"a", true}, {"Z", true}}, "[\"Z\",\"a\",\"ab\"]", "[\"\",\"Z\",\"a\",\"ab\"]"},
        // A name stored with no strategy behind it ("-" below; what a game under partial
        // observability stores) is a name of the table: listed, but not zone-stable.
        {"NameWithoutStrategy", {{"b", true}, {"-a", false}}, "[\"a\",\"b\"]", "[\"\",\"b\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table().clear();
        for (const auto& [name, stable] : c.stored) {
            if (name[0] == '-')
                table()[name.substr(1)] = nullptr;
            else
                table()[name] = std::make_shared<FixedStrategy>(stable, true);
        }
        EXPECT_EQ(run(req("getStrategies", "") + req("getZoneStableStrategies", "ignored")),
                  "json\n{\"res\":\"ok\",\"info\":" + c.all + "}\n{\"res\":\"ok\",\"info\":" + c.zone_stable + "}\n" +
                      strategy_eof_error);
    }
}

TEST_F(StrategyCommands, SelectionByNameAndItsClearing)
{
    auto s = std::make_shared<FixedStrategy>(true, true);
    auto t = std::make_shared<FixedStrategy>(true, false);
    table()["S"] = s;
    table()["T"] = t;

    EXPECT_EQ(run(req("setStrategy", "S") + req("setZoneStrategy", "T")), "json\n" + ok_empty + ok_empty + strategy_eof_error);
    EXPECT_EQ(session().get_strategy(), s);
    EXPECT_EQ(session().get_zone_strategy(), t);

    // An unknown zone strategy selects none, without an error; the failed look-up drops
    // the concrete simulator's selection too.
    EXPECT_EQ(run(req("setZoneStrategy", "nowhere")), "json\n" + ok_empty + strategy_eof_error);
    EXPECT_FALSE(session().get_zone_strategy());
    EXPECT_FALSE(session().get_strategy());

    EXPECT_EQ(run(req("setStrategy", "S") + req("setZoneStrategy", "T") + req("setStrategy", "nowhere")),
              "json\n" + ok_empty + ok_empty + ok_empty + strategy_eof_error);
    EXPECT_FALSE(session().get_strategy());
    EXPECT_EQ(session().get_zone_strategy(), t);

    // The empty name clears only its own selection.
    EXPECT_EQ(run(req("setStrategy", "S") + req("setZoneStrategy", "")), "json\n" + ok_empty + ok_empty + strategy_eof_error);
    EXPECT_EQ(session().get_strategy(), s);
    EXPECT_FALSE(session().get_zone_strategy());
    EXPECT_EQ(run(req("setStrategy", "")), "json\n" + ok_empty + strategy_eof_error);
    EXPECT_FALSE(session().get_strategy());
}

// A selection ends with its strategy: once the table no longer holds that very strategy
// under the selected name (removed, replaced, or the name left with none), neither the
// concrete simulator nor the successor listing follows it; selecting the name again
// follows what the table holds then. Changes under other names leave it alone.
TEST_F(StrategyCommands, ASelectionEndsWithItsStrategy)
{
    struct Case
    {
        const char* name;
        void (*change)(ModelChecker::StrategyMap&);
        bool ends;
    };
    const Case cases[] = {
        {"Removed", [](ModelChecker::StrategyMap& t) { t.erase("S"); }, true},
        {"Replaced", [](ModelChecker::StrategyMap& t) { t["S"] = std::make_shared<FixedStrategy>(true, true); }, true},
        {"LeftEmpty", [](ModelChecker::StrategyMap& t) { t["S"] = nullptr; }, true},
        {"TableCleared", [](ModelChecker::StrategyMap& t) { t.clear(); }, true},
        {"OtherNameRemoved", [](ModelChecker::StrategyMap& t) { t.erase("T"); }, false},
        {"OtherNameStored", [](ModelChecker::StrategyMap& t) { t["U"] = std::make_shared<FixedStrategy>(true, true); }, false},
        {"Unchanged", [](ModelChecker::StrategyMap&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table().clear();
        auto s = std::make_shared<FixedStrategy>(true, false);
        table()["S"] = s;
        table()["T"] = std::make_shared<FixedStrategy>(true, true);
        EXPECT_EQ(run(req("setStrategy", "S") + req("setZoneStrategy", "S")), "json\n" + ok_empty + ok_empty + strategy_eof_error);
        c.change(table());
        EXPECT_EQ(session().get_strategy(), c.ends ? nullptr : s);
        EXPECT_EQ(session().get_zone_strategy(), c.ends ? nullptr : s);
        // The successor listing follows the selection: S declines the edge.
        pooled_symbolic_state initial = session().get_initial_state();
        const auto zone = session().get_zone_strategy();
        EXPECT_EQ(session().get_successors(*initial, zone.get()).size(), c.ends ? 1u : 0u);
        // Selected again, the name follows what the table holds now.
        session().set_strategy("S");
        const auto it = table().find("S");
        EXPECT_EQ(session().get_strategy(), it == table().end() ? nullptr : it->second);
    }
}

// Without a checker nothing is selected, whatever was selected before the model was dropped.
TEST_F(StrategyCommands, ASelectionEndsWithTheModel)
{
    table()["S"] = std::make_shared<FixedStrategy>(true, true);
    session().set_strategy("S");
    session().set_zone_strategy("S");
    ASSERT_TRUE(session().get_strategy());
    session().drop_model_checker();
    EXPECT_FALSE(session().get_strategy());
    EXPECT_FALSE(session().get_zone_strategy());
}

TEST_F(StrategyCommands, MalformedRequestChangesNoSelection)
{
    auto s = std::make_shared<FixedStrategy>(true, true);
    table()["S"] = s;
    session().set_strategy("S");
    session().set_zone_strategy("S");
    // A field after the name: the request is refused before the session is touched.
    const std::string out = run("{\"cmd\":\"setStrategy\",\"args\":\"\",\"x\":1}" +
                                std::string("{\"cmd\":\"setZoneStrategy\",\"args\":\"nowhere\" x}"));
    EXPECT_EQ(out.find("\"res\":\"ok\""), std::string::npos) << out;
    EXPECT_EQ(session().get_strategy(), s);
    EXPECT_EQ(session().get_zone_strategy(), s);
}

TEST_F(StrategyCommands, WithoutAModelTheyAnswerAnErrorAndTheLoopGoesOn)
{
    session().forget_model();
    EXPECT_EQ(run(req("getStrategies", "") + req("getZoneStableStrategies", "") + req("setStrategy", "S") +
                  req("setZoneStrategy", "S") + req("setStrategy", "") + req("setZoneStrategy", "")),
              "json\n" + no_checker + no_checker + no_checker + no_checker + ok_empty + ok_empty + strategy_eof_error);
}

// The listing of A's successors: the edge is enabled in A, so without a strategy it
// is listed with its target; under a zone strategy that never takes the edge it is not
// listed at all (the state is not a deadlock: the edge is enabled, the controller
// declines it); an unknown name selects nothing, and the edge is back.
TEST_F(StrategyCommands, ZoneStrategyRestrictsTheSuccessorListing)
{
    table()["never"] = std::make_shared<FixedStrategy>(true, false);
    table()["always"] = std::make_shared<FixedStrategy>(true, true);
    struct Case
    {
        const char* selected;
        bool listed;
    };
    const Case cases[] = {{"", true}, {"never", false}, {"always", true}, {"nowhere", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        session().set_zone_strategy(c.selected);
        pooled_symbolic_state initial = session().get_initial_state();
        const std::vector<successor_record> list =
            session().get_successors(*initial, session().get_zone_strategy().get());
        ASSERT_EQ(list.size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_FALSE(list[0].transition.isEmpty());
            EXPECT_NE(list[0].dest, nullptr);
        }
    }
}
}  // namespace
