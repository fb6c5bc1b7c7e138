// The game query builder: the checker kind and the stored formula of every
// control, learning and strategy-file form, its refusals (with their positions
// in the query text), and the strategy names that under and imitate clauses
// refer to, also across separate parses as the session makes them.
#include "games/kolu_property_builder.h"

#include "compiler/model_test_util.h"
#include "games/checker_test_util.h"
#include "qova/document/kind.h"
#include "verifier/abstract_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace QOVA;

/** A game: P goes from A to B over a controllable edge after one time unit, or to the
 * trap C over an uncontrollable one; the channels and the extra text vary. */
std::string game(const std::string& channels, const std::string& states = "state A, B, C;",
                 const std::string& guard = "x >= 1")
{
    return model_testing::oneTemplate("clock x; int v; double d; " + channels,
                                      states + " init A; trans A -> B { guard " + guard + "; }, A -u-> C { };");
}

const std::string binary = game("broadcast chan b; chan c;");
const std::string broadcastOnly = game("broadcast chan b;");
const std::string strictInvariant = game("broadcast chan b;", "state A { x < 5 }, B, C;");
const std::string strictGuard = game("broadcast chan b;", "state A, B, C;", "x > 1");

/** A loaded and compiled game with its query builder. */
struct Game
{
    std::unique_ptr<model_testing::Model> m;
    std::shared_ptr<KoluPropertyBuilder> builder;

    explicit Game(const std::string& text)
    {
        m = model_testing::compile(text);
        if (m) {
            m->document->warnings.clear(); // the strict invariant's own warning
            builder = std::make_shared<KoluPropertyBuilder>(*m->document, m->system);
        }
    }
    Document& document() { return *m->document; }
    const PropertyRecord& last() const { return builder->getProperties().back(); }

    /** Parses a query text: "kind N" of the one new record, or the first error. */
    std::string outcome(const std::string& query)
    {
        const size_t before = builder->getProperties().size();
        builder->parse(query.c_str());
        std::string result;
        if (document().hasErrors())
            result = document().errors.front().message;
        else if (builder->getProperties().size() == before + 1)
            result = "kind " + std::to_string(last().kind);
        else
            result = std::to_string(builder->getProperties().size() - before) + " records";
        return result;
    }
    void forgetMessages()
    {
        document().errors.clear();
        document().warnings.clear();
    }
};

/** The formula's kind and its operands as text, e.g. "AG_AND_AF(v >= 0 | P.B)". */
std::string shape(const expression_t& formula)
{
    static const struct
    {
        kind_t kind;
        const char* name;
    } names[] = {{AF, "AF"},
                 {AG, "AG"},
                 {A_UNTIL, "A_UNTIL"},
                 {A_WEAKUNTIL, "A_WEAKUNTIL"},
                 {AG_AND_AF, "AG_AND_AF"},
                 {PO_CONTROL, "PO_CONTROL"},
                 {CONTROL_T2, "CONTROL_T2"},
                 {CONTROL_T1, "CONTROL_T1"},
                 {CONTROL_BOUNDED, "CONTROL_BOUNDED"},
                 {MIN_EXP, "MIN_EXP"},
                 {MAX_EXP, "MAX_EXP"},
                 {LOAD_STRAT, "LOAD_STRAT"},
                 {SAVE_STRAT, "SAVE_STRAT"}};
    std::string text = "?";
    for (const auto& n : names)
        if (formula.getKind() == n.kind)
            text = n.name;
    text += "(";
    for (uint32_t i = 0; i < formula.getSize(); ++i)
        text += (i > 0 ? " | " : "") + formula[i].toString(false);
    return text + ")";
}

struct KindCase
{
    const char* query;
    const std::string* model;
    int32_t kind;
    const char* formula; // shape of the stored formula; null: not looked at
};

TEST(KoluPropertyBuilder, game_queries_get_their_checker_kind_and_formula)
{
    const KindCase cases[] = {
        // control: the formula is the path formula under the control quantifier
        {"control: A<> P.B", &binary, 14, "AF(P.B)"},
        {"control: A[ P.A U P.B ]", &binary, 15, "A_UNTIL(P.A | P.B)"},
        {"control: A[] not P.C", &binary, 16, "AG(!P.C)"},
        {"control: A[ P.A W P.B ]", &binary, 17, "A_WEAKUNTIL(P.A | P.B)"},
        // the Büchi forms of A[]: A[] A<> g keeps A<> g; a conjunction with A<> g, on
        // either side, becomes AG_AND_AF(predicate, goal)
        {"control: A[] A<> P.B", &binary, 18, "AF(P.B)"},
        {"control: A[] (v >= 0 && A<> P.B)", &binary, 19, "AG_AND_AF(v >= 0 | P.B)"},
        {"control: A[] (A<> P.B && v >= 0)", &binary, 19, "AG_AND_AF(v >= 0 | P.B)"},
        {"control: A[] (A<> P.B and v >= 0)", &binary, 19, "AG_AND_AF(v >= 0 | P.B)"},
        {"control: A[] (true && A<> P.B)", &binary, 19, "AG_AND_AF(true | P.B)"},
        // a conjunction without A<> is a safety objective like any other
        {"control: A[] (v >= 0 && not P.C)", &binary, 16, nullptr},
        // cooperative control: the path formula, no rewrite
        {"E<> control: A<> P.B", &binary, 20, "AF(P.B)"},
        {"E<> control: A[ P.A U P.B ]", &binary, 21, "A_UNTIL(P.A | P.B)"},
        {"E<> control: A[] not P.C", &binary, 22, "AG(!P.C)"},
        {"E<> control: A[ P.A W P.B ]", &binary, 23, "A_WEAKUNTIL(P.A | P.B)"},
        // time-optimal control: the whole query, except without costs
        {"control_t*(v, 1): A<> P.B", &binary, 24, "CONTROL_T2(v | 1 | A<> P.B)"},
        {"control_t*(v, 1): A[ P.A U P.B ]", &binary, 25, nullptr},
        {"control_t*(v): A<> P.B", &binary, 26, "CONTROL_T1(v | A<> P.B)"},
        {"control_t*(v): A[ P.A U P.B ]", &binary, 27, nullptr},
        {"control_t*: A<> P.B", &binary, 28, "AF(P.B)"},
        {"control_t*: A[ P.A U P.B ]", &binary, 29, "A_UNTIL(P.A | P.B)"},
        // partial observability: the whole query
        {"{v} control: A<> P.B", &binary, 30, nullptr},
        {"{v} control: A[ P.A U P.B ]", &binary, 31, nullptr},
        {"{v} control: A[] not P.C", &binary, 32, nullptr},
        {"{v} control: A[ P.A W P.B ]", &binary, 33, nullptr},
        // learning and strategy files: the whole query
        {"control[<=10]: A[ P.A U P.B ]", &broadcastOnly, 34, nullptr},
        {"control[<=10]: A<> P.B", &broadcastOnly, 35, nullptr},
        {"minE(v) [<=10] : <> P.B", &broadcastOnly, 36, nullptr},
        {"maxPr [<=10] : <> P.B", &broadcastOnly, 37, nullptr},
        {"loadStrategy(\"s.json\")", &binary, 38, nullptr},
        // the other queries keep the base's kinds
        {"E<> P.B", &binary, checker_kind::EF, nullptr},
        {"A[] not P.C", &binary, checker_kind::AG, nullptr},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.query);
        Game g(*c.model);
        ASSERT_NE(g.builder, nullptr);
        ASSERT_EQ(g.outcome(c.query), "kind " + std::to_string(c.kind));
        EXPECT_TRUE(g.document().warnings.empty());
        if (c.formula != nullptr) {
            EXPECT_EQ(shape(g.last().formula), c.formula);
        }
    }
}

// Kind 19's formula takes the range of the conjunction, whichever side its A<> is on.
TEST(KoluPropertyBuilder, the_conjunction_of_a_buchi_game_keeps_its_range)
{
    struct Case
    {
        const char* query;
        uint32_t start, end; // columns of "(...)"'s inside, by counting
    };
    const Case cases[] = {
        //          0123456789012345678901234567890123
        {"control: A[] (v >= 0 && A<> P.B)", 14, 31},
        {"control: A[] (A<> P.B && v >= 0)", 14, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Game g(binary);
        ASSERT_NE(g.builder, nullptr);
        ASSERT_EQ(g.outcome(c.query), "kind 19");
        const position_t range = g.last().formula.getPosition();
        const uint32_t base = g.document().findPosition(range.start).position;
        EXPECT_EQ(range.start - base, c.start);
        EXPECT_EQ(range.end - base, c.end);
    }
}

struct Refusal
{
    const char* query;
    const std::string* model;
    const char* message;
    uint32_t start, end; // columns of the error's range in the query text
};

TEST(KoluPropertyBuilder, unsolvable_game_queries_are_refused_at_their_range)
{
    const char* const invalid = "$Invalid_control_synthesis_property_type";
    const char* const invalidTime = "$Invalid_type_of_time_optimal_control_synthesis_property";
    const char* const strict = "$KOLU_properties_cannot_be_checked_for_systems_with_strict_invariants";
    const Refusal cases[] = {
        // The range is that of the query's property call: the query up to its path formula.
        {"control: E<> P.B", &binary, invalid, 0, 16},
        {"control: E[] P.A", &binary, invalid, 0, 16},
        {"control: P.A --> P.B", &binary, invalid, 0, 20},
        {"E<> control: E[] P.A", &binary, invalid, 0, 20},
        {"{v} control: E<> P.B", &binary, invalid, 0, 20},
        {"control_t*: A[] P.A", &binary, invalidTime, 0, 19},
        {"control_t*(v): E<> P.B", &binary, invalidTime, 0, 22},
        {"control[<=10]: A[] P.A", &broadcastOnly, invalid, 0, 22},
        // a cooperative game over a Büchi objective is no game the engine has
        {"E<> control: A[] A<> P.B", &binary, invalid, 0, 24},
        {"E<> control: A[] (v >= 0 && A<> P.B)", &binary, invalid, 0, 36},
        {"{v} control: A[] A<> P.B", &binary, invalid, 0, 24},
        // outside a control query a nested path formula stays refused
        {"A[] A<> P.B", &binary, "$Nesting_of_path_quantifiers_is_not_allowed", 4, 11},
        // models the engine cannot solve
        {"control: A<> P.B", &strictInvariant, strict, 0, 16},
        {"E<> control: A[] not P.C", &strictInvariant, strict, 0, 24},
        {"control_t*: A<> P.B", &strictInvariant, strict, 0, 19},
        {"loadStrategy(\"s.json\")", &strictInvariant, strict, 0, 22},
        {"{v} control: A<> P.B", &strictGuard,
         "$(PO)KOLU_properties_cannot_be_checked_for_systems_with_strict_lower_bounds_in_guards", 0, 20},
        {"control: A<> d > 0.5", &binary,
         "Symbolic verification and synthesis exclude usage of doubles and hybrid clocks in properties.", 0, 20},
        // learning needs broadcast channels only, and no model flag matters to it
        {"control[<=10]: A<> P.B", &binary, "All channels must be broadcast", 0, 22},
        {"minE(v) [<=10] : <> P.B", &binary, "All channels must be broadcast", 0, 23},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.query);
        Game g(*c.model);
        ASSERT_NE(g.builder, nullptr);
        ASSERT_EQ(g.outcome(c.query), c.message);
        const QOVA::error_t& error = g.document().errors.front();
        EXPECT_EQ(error.position.start - error.start.position, c.start);
        EXPECT_EQ(error.position.end - error.start.position, c.end);
    }
    // The same learning query is accepted on a model with strict invariants, and a
    // control query on the model with a binary channel (above).
    Game g(strictInvariant);
    ASSERT_NE(g.builder, nullptr);
    EXPECT_EQ(g.outcome("control[<=10]: A<> P.B"), "kind 35");
}

// Fault mended: an observation mask has 32 bits, one per observation and one each for the
// losing and the winning predicate; with more than 30 observations they shared bits. Such a
// list is refused at its own range (a strategy name then names nothing).
TEST(KoluPropertyBuilder, more_than_thirty_observations_are_refused_at_the_list)
{
    auto query = [](int n) {
        std::string list = "{";
        for (int i = 0; i < n; ++i)
            list += i > 0 ? ", v" : "v";
        return list + "}";
    };
    Game g(binary);
    ASSERT_NE(g.builder, nullptr);
    EXPECT_EQ(g.outcome(query(30) + " control: A<> P.B"), "kind 30");

    const std::string list = query(31);
    EXPECT_EQ(g.outcome("strategy S = " + list + " control: A<> P.B"), kolu_property_text::TOO_MANY_OBSERVATIONS);
    ASSERT_EQ(g.document().errors.size(), 1u);
    const QOVA::error_t& error = g.document().errors.front();
    // The list starts after "strategy S = " (13 characters).
    EXPECT_EQ(error.position.start - error.start.position, 13u);
    EXPECT_EQ(error.position.end - error.start.position, 13u + list.size());
    EXPECT_EQ(g.builder->findStrategy("S"), nullptr);
}

TEST(KoluPropertyBuilder, strategy_names_are_kept_for_later_queries)
{
    Game g(binary);
    ASSERT_NE(g.builder, nullptr);
    KoluPropertyBuilder& builder = *g.builder;

    EXPECT_EQ(g.outcome("strategy Safe = control: A[] not P.C"), "kind 16");
    EXPECT_EQ(g.last().strategyName, "Safe");
    const PropertyRecord* safe = builder.findStrategy("Safe");
    ASSERT_NE(safe, nullptr);
    EXPECT_EQ(safe->strategyName, "Safe");
    EXPECT_EQ(safe->kind, 16);

    // The session takes each record out of the builder once it has made the job.
    builder.clear();

    EXPECT_EQ(g.outcome("strategy Reach = control: A<> P.B under Safe"), "kind 14");
    ASSERT_EQ(g.last().underStrategies.size(), 1u);
    EXPECT_EQ(g.last().underStrategies[0], safe);
    EXPECT_EQ(g.last().underStrategies[0]->strategyName, "Safe") << "the reference outlives the record list";
    EXPECT_EQ(g.last().imitation, nullptr);

    EXPECT_EQ(g.outcome("saveStrategy(\"s.json\", Reach)"), "kind 39");
    ASSERT_EQ(g.last().underStrategies.size(), 1u);
    EXPECT_EQ(g.last().underStrategies[0]->strategyName, "Reach");

    EXPECT_EQ(g.outcome("strategy Learnt = minE(v) [<=10] : <> P.B under Safe imitate Reach"),
              "All channels must be broadcast");
    g.forgetMessages();
    EXPECT_EQ(builder.findStrategy("Learnt"), nullptr) << "a refused query names nothing";

    // A query without clauses has no references, also right after one with clauses.
    EXPECT_EQ(g.outcome("control: A<> P.B"), "kind 14");
    EXPECT_TRUE(g.last().underStrategies.empty());
    EXPECT_EQ(g.last().imitation, nullptr);
}

TEST(KoluPropertyBuilder, a_redeclared_name_warns_and_names_the_later_query)
{
    Game g(binary);
    ASSERT_NE(g.builder, nullptr);
    KoluPropertyBuilder& builder = *g.builder;

    EXPECT_EQ(g.outcome("strategy S = control: A[] not P.C"), "kind 16");
    const PropertyRecord* first = builder.findStrategy("S");
    EXPECT_TRUE(g.document().warnings.empty());

    //                  0123456789012345678901234567
    EXPECT_EQ(g.outcome("strategy S = control: A<> P.B"), "kind 14");
    ASSERT_EQ(g.document().warnings.size(), 1u);
    const QOVA::error_t& warning = g.document().warnings.front();
    EXPECT_EQ(warning.message, "$Duplicate_definition_of S");
    // The warning stands at the range of the declaration: "strategy S =".
    EXPECT_EQ(warning.position.start - warning.start.position, 0u);
    EXPECT_EQ(warning.position.end - warning.start.position, 12u);

    const PropertyRecord* second = builder.findStrategy("S");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->kind, 14) << "the name belongs to the later query";
    EXPECT_EQ(first->strategyName, "S") << "the earlier query's copy stays for the references to it";

    EXPECT_EQ(g.outcome("control: A[] P.A under S"), "kind 16");
    ASSERT_EQ(g.last().underStrategies.size(), 1u);
    EXPECT_EQ(g.last().underStrategies[0], second);
}

TEST(KoluPropertyBuilder, an_undeclared_name_is_an_error_and_no_reference)
{
    struct Case
    {
        const char* query;
        const char* message;
        uint32_t start, end;
    };
    const Case cases[] = {
        //0123456789012345678901234567
        {"control: A<> P.B under T", "$strategy_not_declared: T", 23, 24},
        {"saveStrategy(\"s.json\", T)", "$strategy_not_declared: T", 0, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Game g(binary);
        ASSERT_NE(g.builder, nullptr);
        EXPECT_EQ(g.outcome(c.query), c.message);
        const QOVA::error_t& error = g.document().errors.front();
        EXPECT_EQ(error.position.start - error.start.position, c.start);
        EXPECT_EQ(error.position.end - error.start.position, c.end);
        // The parse goes on, and the query, now with an error, gets no record.
        EXPECT_TRUE(g.builder->getProperties().empty());
    }

    Game g(broadcastOnly);
    ASSERT_NE(g.builder, nullptr);
    EXPECT_EQ(g.outcome("minE(v) [<=10] : <> P.B imitate T"), "$strategy_not_declared: T");
    EXPECT_TRUE(g.builder->getProperties().empty());
}

// Clause references read for a query that is refused before it gets a record (a type
// error) or that a syntax error ends belong to no later query.
TEST(KoluPropertyBuilder, references_of_a_broken_query_do_not_reach_the_next)
{
    Game g(binary);
    ASSERT_NE(g.builder, nullptr);
    EXPECT_EQ(g.outcome("strategy S = control: A[] not P.C"), "kind 16");

    EXPECT_EQ(g.outcome("control: A<> nowhere under S"), "$Unknown_identifier: nowhere");
    g.forgetMessages();
    EXPECT_EQ(g.outcome("control: A<> P.B"), "kind 14");
    EXPECT_TRUE(g.last().underStrategies.empty());

    // The syntax error comes after the clause and before the query is complete.
    EXPECT_EQ(g.outcome("Pr[<=10](<> P.B) under S >= 1"),
              "$syntax_error: $unexpected T_NAT, $expecting T_PROBA");
    g.forgetMessages();
    EXPECT_EQ(g.outcome("control: A<> P.B"), "kind 14");
    EXPECT_TRUE(g.last().underStrategies.empty());

    // A strategy name on a query with a type error names nothing either.
    EXPECT_EQ(g.outcome("strategy T = control: A<> nowhere"), "$Unknown_identifier: nowhere");
    g.forgetMessages();
    EXPECT_EQ(g.builder->findStrategy("T"), nullptr);
    EXPECT_EQ(g.last().strategyName, "") << "the earlier record keeps no name of the refused query";
}

// The three ways of writing a Büchi objective over A[] answer alike.
TEST(KoluPropertyBuilder, buchi_objectives_written_either_way_answer_alike)
{
    // Forced: the controller must leave A within 2 units and may only after 1, and
    // G sends it back; so it passes G every 2 units at most, forever. Won.
    const std::string forced = model_testing::oneTemplate(
        "clock x;", "state A { x <= 2 }, G { x <= 2 }, T; init A;\n"
                    "trans A -> G { guard x >= 1; assign x = 0; }, G -> A { assign x = 0; };");
    // Escapable: the environment may move from A to the trap T at once, from where G
    // is never seen again. Lost.
    const std::string escapable = model_testing::oneTemplate(
        "clock x;", "state A { x <= 2 }, G { x <= 2 }, T; init A;\n"
                    "trans A -> G { guard x >= 1; assign x = 0; }, G -> A { assign x = 0; }, A -u-> T { };");
    struct Case
    {
        const std::string* model;
        const char* query;
        int32_t status;
    };
    const Case cases[] = {
        {&forced, "control: A[] A<> P.G", QUERY_SATISFIED},
        {&forced, "control: A[] (true && A<> P.G)", QUERY_SATISFIED},
        {&forced, "control: A[] (A<> P.G && true)", QUERY_SATISFIED},
        // The invariants keep x <= 2 throughout.
        {&forced, "control: A[] (A<> P.G && x <= 2)", QUERY_SATISFIED},
        // Predicate and goal keep their roles: "always in G" fails in the first state.
        {&forced, "control: A[] (A<> x <= 2 && P.G)", QUERY_UNSATISFIED},
        {&escapable, "control: A[] A<> P.G", QUERY_UNSATISFIED},
        {&escapable, "control: A[] (true && A<> P.G)", QUERY_UNSATISFIED},
        {&escapable, "control: A[] (A<> P.G && true)", QUERY_UNSATISFIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Parsed and checked as the session does it.
        games_testing::Game solved(*c.model);
        EXPECT_EQ(solved.check(c.query).status, c.status);
        EXPECT_FALSE(solved.document->hasErrors())
            << (solved.document->errors.empty() ? "" : solved.document->errors[0].message);
    }
}

TEST(KoluPropertyBuilder, optimisation_hints_are_ignored)
{
    Game g(binary);
    ASSERT_NE(g.builder, nullptr);
    EXPECT_NO_THROW(g.builder->exprOptimize());
    EXPECT_FALSE(g.document().hasErrors());
}

} // namespace
