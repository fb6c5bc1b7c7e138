/*
 * Checks how PropertyBuilder turns query texts into records, what it refuses and how it reads
 * EXPECT texts. model() writes a one-template model, BuilderChecked compiles it and sets a builder
 * on its document, and outcome() parses a text and folds the result into one string that the
 * tables can compare. Records gather in the builder and errors in the document, so a test that
 * goes on after a refusal has to clear the errors first. Tests assert that the builder is not null
 * before they use it, because a model that fails to compile leaves none. The EXPECT table needs no
 * model: it calls static functions and reads a diagnostics stream that it installs for the time of
 * the test.
 */
#include "verifier/property_builder.h"

#include "compiler/model_test_util.h"
#include "qova/document/kind.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

/** A model with the given channel declarations and a template P (locations A, B) whose
 * edge synchronises on the first channel named by `sync`, plus clock x, int v, double d. */
std::string model(const std::string& channels, const std::string& sync, const std::string& extra = "")
{
    return model_testing::oneTemplate("clock x; int v; double d; " + channels + extra,
                                      "state A, B; init A; trans A -> B { " + sync + " };");
}

/** A loaded and compiled model with its query builder. */
struct BuilderChecked
{
    // Declared before the builder and so destroyed after it, since the builder is constructed from
    // this model's document and system.
    std::unique_ptr<model_testing::Model> m;
    std::shared_ptr<PropertyBuilder> builder;

    explicit BuilderChecked(const std::string& text)
    {
        // A null result leaves the builder null too. The constructor cannot use a gtest ASSERT to
        // stop the test, so each test checks the builder itself.
        m = model_testing::compile(text);
        if (m)
            builder = std::make_shared<PropertyBuilder>(*m->document, m->system);
    }
    // Dereferences the model, so it may be called only once the builder is known to exist.
    QOVA::Document& document() { return *m->document; }

    /** Parses a query text: the kind of the one new record, or the first error. */
    std::string outcome(const std::string& query)
    {
        // Counting from here lets one builder take several texts: with one record present, a text
        // of two queries gives 3 - 1, reported as "2 records".
        const size_t before = builder->getProperties().size();
        builder->parse(query.c_str());
        std::string result;
        // Errors are looked at before records, so a refused query reports its message even when a
        // record was appended for it.
        if (document().hasErrors())
            result = document().errors.front().message;
        else if (builder->getProperties().size() == before + 1)
            result = "kind " + std::to_string(builder->getProperties().back().kind);
        else
            result = std::to_string(builder->getProperties().size() - before) + " records";
        // Without this the next call would find the old error and report it for a query that was
        // accepted.
        document().errors.clear();
        document().warnings.clear();
        return result;
    }
};

// Three models for the three answers a run-based query can get: accepted here, refused below for
// the binary channel c, and refused for the priorities in the last one. The last one has binary
// channels as well, yet its cases expect the priority message, so that error has to come first.
const std::string broadcastOnly = model("broadcast chan b;", "sync b!;");
const std::string withBinary = model("broadcast chan b; chan c;", "sync c!;");
const std::string withPriority = model("chan c; chan e; chan priority c < e;", "sync c!;");

struct KindCase
{
    // Also used as the trace text, so a failing row names its query.
    const char* query;
    // Points at one of the shared model texts above, which outlive the table.
    const std::string* text;
    const char* expected; // "kind N" or the refusal message
};

TEST(PropertyBuilder, queries_become_records_of_their_checker_kind)
{
    // Kinds are written as plain numbers rather than checker_kind names, so a change to one of
    // those constants shows up here as a failure. Refusals are compared by their full message. The
    // "E<> P.B" row on the priority model is the counterpart of the deadlock row before it:
    // priorities rule out certain queries, not the model as a whole.
    const KindCase cases[] = {
        {"A[] not deadlock", &withBinary, "kind 0"},
        {"E<> deadlock", &withBinary, "kind 1"},
        {"E<> P.B", &withBinary, "kind 1"},
        {"E[] v == 0", &withBinary, "kind 2"},
        {"A<> P.B", &withBinary, "kind 3"},
        {"P.A --> P.B", &withBinary, "kind 4"},
        {"sup: v", &withBinary, "kind 40"},
        {"sup{P.B}: x", &withBinary, "kind 40"},
        {"inf{P.B}: v, x", &withBinary, "kind 41"},
        {"Pr[<=10]([] P.A) >= 0.5", &broadcastOnly, "kind 5"},
        {"Pr[<=10](<> P.B) >= 0.5", &broadcastOnly, "kind 6"},
        {"Pr[<=10]([] P.A)", &broadcastOnly, "kind 7"},
        {"Pr[<=10](<> P.B)", &broadcastOnly, "kind 8"},
        {"Pr[<=10](<> P.B) >= Pr[<=20]([] P.A)", &broadcastOnly, "kind 9"},
        {"E[<=10; 100](max: v)", &broadcastOnly, "kind 10"},
        {"simulate [<=10] {v, d}", &broadcastOnly, "kind 11"},
        {"simulate [<=10; 5] {v} : 2 : P.B", &broadcastOnly, "kind 12"},
        {"Pr (P.A U[0,10] P.B)", &withBinary, "kind 13"},
        // refusals
        {"A<> deadlock", &withBinary, "$Cannot_handle_this_deadlock_predicate"},
        {"E[] deadlock", &withBinary, "$Cannot_handle_this_deadlock_predicate"},
        {"E<> d > 0.5", &withBinary,
         "Symbolic verification and synthesis exclude usage of doubles and hybrid clocks in properties."},
        {"inf{d > 0.5}: v", &withBinary,
         "Symbolic verification and synthesis exclude usage of doubles and hybrid clocks in properties."},
        {"Pr[<=10](<> P.B)", &withBinary, "All channels must be broadcast"},
        {"simulate [<=10] {v}", &withBinary, "All channels must be broadcast"},
        {"A[] not deadlock", &withPriority,
         "$Cannot_handle_deadlock_predicate_for_models_with_priorities_or_guarded_broadcast_receivers"},
        {"E<> P.B", &withPriority, "kind 1"},
        // Every query answered from random runs, whose runs would ignore the priorities.
        {"Pr[<=10](<> P.B)", &withPriority, "Priorities are not supported"},
        {"E[<=10; 100](max: v)", &withPriority, "Priorities are not supported"},
        {"simulate [<=10] {v}", &withPriority, "Priorities are not supported"},
        {"Pr (<>[0,2] P.B)", &withPriority, "Priorities are not supported"},
        {"Pr (X P.B)", &withPriority, "Priorities are not supported"},
        {"control: A<> P.B", &withBinary, "$Invalid_property_type"},
        // Forms no checker handles yet, whose builder operations throw exceptions of no
        // family the grammar turns into errors: document errors, never an exception
        // that leaves the parse.
        {"E<> P.B under S", &withBinary, "subjection is not supported"},
        {"saveStrategy(\"f\", S)", &withBinary, "subjection is not supported"},
        // The objective is refused first; the declaration that follows threw past it.
        {"strategy S = control: A[] v >= 0", &withBinary, "$Invalid_property_type"},
        {"minE(1) [<=1] : <> true imitate S", &withBinary, "imitation is not supported"},
        {"sat: nowhere", &withBinary, "$No_such_scenario: nowhere"},
        {"sat: P", &withBinary, "$Not_a_LSC_template: P"},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.query);
        // A new model and builder for each row keeps records and declarations of one query from
        // influencing the next.
        BuilderChecked checked(*c.text);
        // Leaves the whole test, not just this row, because the call below would dereference the
        // null builder.
        ASSERT_NE(checked.builder, nullptr);
        EXPECT_EQ(checked.outcome(c.query), c.expected);
    }
}

TEST(PropertyBuilder, records_carry_line_number_and_formula)
{
    BuilderChecked checked(withBinary);
    ASSERT_NE(checked.builder, nullptr);
    EXPECT_EQ(checked.outcome("E<> P.B"), "kind 1");
    // Given as one text, so that line numbers and record numbers come apart: the lines start again
    // at 1 while the numbering goes on after the record of the first text.
    EXPECT_EQ(checked.outcome("A[] v >= 0\nE<> v == 1"), "2 records") << "two queries, two records";
    const auto& records = checked.builder->getProperties();
    ASSERT_EQ(records.size(), 3u);
    // Walks by iterator, in the order in which the queries were parsed.
    auto it = records.begin();
    const PropertyRecord& first = *it++;
    const PropertyRecord& second = *it++;
    const PropertyRecord& third = *it;
    EXPECT_EQ(first.number, 0);
    EXPECT_EQ(second.number, 1);
    EXPECT_EQ(third.number, 2);
    // The kind is the checker's own number, while the formula checked below carries the parser's
    // kind QOVA::AG. The two enumerations are separate and must not be mixed up.
    EXPECT_EQ(second.kind, checker_kind::AG);
    EXPECT_EQ(third.kind, checker_kind::EF);
    EXPECT_EQ(second.line, 1);
    EXPECT_EQ(third.line, 2);
    EXPECT_EQ(second.formula.getKind(), QOVA::AG);
    EXPECT_FALSE(second.expectation.has_value());
    EXPECT_TRUE(second.options.empty());

    // The record references taken above belong to the emptied list, so what follows asks the
    // builder again.
    checked.builder->clear();
    EXPECT_TRUE(checked.builder->getProperties().empty());
    // The counterpart of the empty options above: the one name and value pair given here ends up
    // in the record.
    checked.builder->parseWithOptions("E<> P.B", "", {{"--search-order", "1"}});
    ASSERT_EQ(checked.builder->getProperties().size(), 1u);
    EXPECT_EQ(checked.builder->getProperties().back().options.size(), 1u);
}

TEST(PropertyBuilder, a_refused_text_leaves_the_builder_as_it_was)
{
    BuilderChecked checked(withBinary);
    ASSERT_NE(checked.builder, nullptr);
    PropertyBuilder& builder = *checked.builder;
    using Count = PropertyBuilder::QueryCount;

    // The accepted record serves as the baseline: the refused texts below must leave exactly this
    // one.
    EXPECT_EQ(builder.parseSingle("E<> P.B"), Count::one);
    ASSERT_EQ(builder.getProperties().size(), 1u);

    // Two queries in one text: the session refuses the text, and neither record stays.
    EXPECT_EQ(builder.parseSingle("A[] v >= 0\nE<> v == 1"), Count::several);
    EXPECT_EQ(builder.getProperties().size(), 1u);

    // A query refused after its record was appended does not stay either.
    EXPECT_EQ(builder.parseSingle("control: A<> P.B"), Count::none);
    EXPECT_EQ(builder.getProperties().size(), 1u);
    // Taking the record back does not take the error back. It stays in the document for the caller
    // to read, and the test clears it before the next text.
    EXPECT_TRUE(checked.document().hasErrors());
    checked.document().errors.clear();

    // A text without any query gives the same answer as a refused one, so the count alone does not
    // tell the two apart.
    EXPECT_EQ(builder.parseSingle("// nothing but a comment"), Count::none);
    EXPECT_EQ(builder.parseSingle("A[] v >= 0"), Count::one);
    ASSERT_EQ(builder.getProperties().size(), 2u);
    // Only the record numbered 0 was kept, so this one gets 1. The records taken back in between
    // use up no numbers.
    EXPECT_EQ(builder.getProperties().back().number, 1) << "numbering goes on from the kept records";
    EXPECT_EQ(builder.getProperties().back().kind, checker_kind::AG);
}

TEST(PropertyBuilder, a_negative_run_count_is_refused)
{
    BuilderChecked checked(broadcastOnly);
    ASSERT_NE(checked.builder, nullptr);
    PropertyBuilder& builder = *checked.builder;
    EXPECT_EQ(checked.outcome("simulate [<=10; 3] {v}"), "kind 11");
    // Operand 0 of a simulate formula is the number of runs, which is the operand replaced by hand
    // below.
    EXPECT_EQ(builder.getProperties().back().formula[0].getValue(), 3);
    EXPECT_EQ(checked.outcome("simulate [<=10] {v}"), "kind 11");
    EXPECT_EQ(builder.getProperties().back().formula[0].getValue(), 1) << "no count written: one run";
    // 4294967291 is 2^32 - 5, which would turn into -5 if it were cut to a signed 32-bit number.
    // The grammar reports an overflow instead, so a negative count can reach the builder only
    // through a formula made by hand.
    EXPECT_EQ(checked.outcome("simulate [<=10; 4294967291] {v}"), "$Overflow") << "the grammar keeps counts in range";

    // The grammar never writes a negative count, so the formula is built by hand: the runs,
    // the bound kind, the bound, then the sampled expressions.
    const QOVA::expression_t written = builder.getProperties().back().formula;
    struct Case
    {
        int32_t kind;
        int32_t runs;
        bool refused;
    };
    // The last row has the same hand-made form with a valid count. It shows that the other two are
    // refused for their count and not for the way they were built.
    const Case cases[] = {{QOVA::SIMULATE, -5, true},
                          {QOVA::SIMULATE_WITH_PREDICATE, -1, true},
                          {QOVA::SIMULATE, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + ", runs " + std::to_string(c.runs));
        // Takes everything but the run count from the parsed formula, so the count is the one
        // operand that differs from an accepted query.
        std::vector<QOVA::expression_t> operands{QOVA::expression_t::createConstant(c.runs), written[1], written[2],
                                                 written[3]};
        // The predicate form has two operands more, like the 2 and P.B in the query of kind 12
        // above. Constants are enough here, as the row expects a refusal for the count.
        if (c.kind == QOVA::SIMULATE_WITH_PREDICATE) {
            operands.push_back(QOVA::expression_t::createConstant(1));
            operands.push_back(QOVA::expression_t::createConstant(1));
        }
        const auto formula = QOVA::expression_t::createNary(static_cast<QOVA::kind_t>(c.kind), operands,
                                                            written.getPosition(), QOVA::type_t());
        if (c.refused) {
            // Caught by hand instead of with EXPECT_THROW, so that the message can be compared
            // too. The failure line is reached only when nothing was thrown.
            try {
                builder.propertyKind(formula);
                ADD_FAILURE() << "accepted";
            } catch (const QOVA::TypeException& e) {
                EXPECT_STREQ(e.what(), "Invalid query. Amount of simulations must be greater than zero");
            }
        } else {
            EXPECT_NO_THROW(builder.propertyKind(formula));
        }
    }
}

TEST(PropertyBuilder, queries_cannot_declare_and_scenarios_must_exist)
{
    BuilderChecked checked(withBinary);
    ASSERT_NE(checked.builder, nullptr);
    PropertyBuilder& builder = *checked.builder;
    // Queries name locations through their process, as in P.B, and depend on this answer.
    EXPECT_TRUE(builder.allowProcessReferences());
    // Calls the builder operation directly, so the exception itself arrives here. During a parse
    // such exceptions become document errors, as the case table shows.
    try {
        builder.addVariable(QOVA::type_t(), "w", QOVA::expression_t(), QOVA::position_t());
        ADD_FAILURE() << "addVariable accepted";
    } catch (const QOVA::NotSupportedException& e) {
        EXPECT_STREQ(e.what(), "addVariable is not supported");
    }
    try {
        builder.addFunction(QOVA::type_t(), "f", QOVA::position_t());
        ADD_FAILURE() << "addFunction accepted";
    } catch (const QOVA::NotSupportedException& e) {
        EXPECT_STREQ(e.what(), "addFunction is not supported");
    }
    try {
        // Throws the same text that the query "sat: nowhere" leaves as a document error.
        builder.scenario("nowhere");
        ADD_FAILURE() << "unknown scenario accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "$No_such_scenario: nowhere");
    }
    try {
        // The name v exists in the model but is no template, so it gets another message than an
        // unknown name.
        builder.scenario("v");
        ADD_FAILURE() << "a variable accepted as a scenario";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "$Not_a_LSC_template: v");
    }
}

// ---- EXPECT clauses ------------------------------------------------------------------

struct ExpectCase
{
    const char* text;
    // Whether the record has an expectation afterwards; when false, the expected value is not
    // compared.
    bool present;
    Expectation expected;
    // Everything written to the stream, line end included; empty means that the text was read
    // without complaint.
    const char* diagnostics;
};

TEST(PropertyBuilder, expectation_texts)
{
    // Limits are in the units of Expectation, milliseconds and KiB. So 1.5S is 1500, 3M is 3 *
    // 60000 = 180000, 3MB is 3 * 1024 = 3072, and 1000B is rounded down to 0 while 2048B gives 2.
    auto outcome = [](int32_t o, uint64_t time = 0, uint64_t memory = 0) {
        return Expectation{o, 0, false, time, memory};
    };
    // An expected number leaves the outcome at 0 and is marked by hasValue, which tells an
    // expected 0 from no value.
    auto value = [](double v) { return Expectation{0, v, true, 0, 0}; };
    // Tokens are read from left to right, and an outcome or a value replaces all that was read
    // before it: "10S,T" loses its limit, "T,,F" ends as F, and "T,0.25" ends as the value. Limits
    // therefore have to follow the outcome. A token that cannot be read is reported and skipped,
    // keeping what earlier tokens gave, and a text with no readable token leaves no expectation.
    // Letter case does not matter, and a blank is accepted before a limit but not before the
    // outcome.
    const ExpectCase cases[] = {
        {"T", true, outcome(2), ""},
        {"sat", true, outcome(2), ""},
        {"Satisfied", true, outcome(2), ""},
        {"true", true, outcome(2), ""},
        {"f", true, outcome(3), ""},
        {"UNSAT", true, outcome(3), ""},
        {"unsatisfied", true, outcome(3), ""},
        {"FALSE", true, outcome(3), ""},
        {"mt", true, outcome(4), ""},
        {"MSAT", true, outcome(4), ""},
        {"maybe_satisfied", true, outcome(4), ""},
        {"maybe_true", true, outcome(4), ""},
        {"MF", true, outcome(5), ""},
        {"munsat", true, outcome(5), ""},
        {"MAYBE_UNSATISFIED", true, outcome(5), ""},
        {"maybe_false", true, outcome(5), ""},
        {"E", true, outcome(6), ""},
        {"err", true, outcome(6), ""},
        {"error", true, outcome(6), ""},
        {"0.5", true, value(0.5), ""},
        {"T,2KB,1.5S", true, outcome(2, 1500, 2), ""},
        {"T, 1S", true, outcome(2, 1000), ""},
        {"T,10S", true, outcome(2, 10000), ""},
        {"10S,T", true, outcome(2), ""},
        {"F,3M", true, outcome(3, 180000), ""},
        {"F,2H", true, outcome(3, 7200000), ""},
        {"F,1D", true, outcome(3, 86400000), ""},
        {"F,250MS", true, outcome(3, 250), ""},
        {"F,2048B", true, outcome(3, 0, 2), ""},
        {"F,1000B", true, outcome(3, 0, 0), ""},
        {"F,3MB", true, outcome(3, 0, 3072), ""},
        {"F,1GB", true, outcome(3, 0, 1048576), ""},
        {"F,1TB", true, outcome(3, 0, 1073741824), ""},
        {"5S", true, outcome(0, 5000), ""},
        {"T,0.25", true, value(0.25), ""},
        {" T", false, {}, "Could not parse EXPECT token:  T\n"},
        {"X", false, {}, "Could not parse EXPECT token: X\n"},
        {"T,5XB", true, outcome(2), "Could not parse EXPECT token: 5XB\n"},
        {"T,,F", true, outcome(3), "Could not parse EXPECT token: \n"},
        {"T,-5S", true, outcome(2), "Could not parse EXPECT token: -5S\n"},
        {"T,1e30TB", true, outcome(2), "Could not parse EXPECT token: 1E30TB\n"},
        {"", false, {}, ""},
    };
    std::ostringstream diagnostics;
    // The setting is static and so shared by all builders, not tied to one object.
    PropertyBuilder::setDiagnostics(&diagnostics);
    for (const ExpectCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Empties the stream, so each row is compared with its own messages only.
        diagnostics.str("");
        PropertyRecord record;
        PropertyBuilder::parseExpectation(c.text, record);
        // Has to stop the test on a mismatch, since the optional is dereferenced below.
        ASSERT_EQ(record.expectation.has_value(), c.present);
        if (c.present) {
            EXPECT_EQ(*record.expectation, c.expected)
                << "outcome " << record.expectation->outcome << " value " << record.expectation->value << " time "
                << record.expectation->timeLimit << " memory " << record.expectation->memoryLimit;
        }
        EXPECT_EQ(diagnostics.str(), c.diagnostics);
    }
    // The stream is a local of this test, so the static pointer to it must not stay set after the
    // end.
    PropertyBuilder::setDiagnostics(nullptr);
}

TEST(PropertyBuilder, expect_comments_attach_to_the_newest_record)
{
    BuilderChecked checked(withBinary);
    ASSERT_NE(checked.builder, nullptr);
    PropertyBuilder& builder = *checked.builder;
    builder.expectationComment("T"); // no record yet: ignored
    EXPECT_TRUE(builder.getProperties().empty());

    // Here the comment follows on the next line, after the query is complete, and still goes to
    // that query. F gives outcome 3 and 2S gives 2000 ms.
    builder.parse("E<> P.B\n/* EXPECT:F,2S */");
    EXPECT_FALSE(checked.document().hasErrors());
    ASSERT_EQ(builder.getProperties().size(), 1u);
    ASSERT_TRUE(builder.getProperties().back().expectation.has_value());
    EXPECT_EQ(*builder.getProperties().back().expectation, (Expectation{3, 0, false, 2000, 0}));

    // A comment on the query's own line reaches the builder before the query is complete:
    // it belongs to that query, not to the one before (here even of an earlier text).
    builder.parse("E<> P.A /* EXPECT:T */");
    // The second query has no comment and must not inherit MT from the first; it shows as -1
    // below.
    builder.parse("A[] P.A /* EXPECT:MT */\nE<> P.A\n");
    // Two comments on one query add up: the second gives only a time limit and leaves the outcome
    // 5 of the first in place.
    builder.parse("A[] not deadlock /* EXPECT:MF */ /* EXPECT:5S */");
    builder.parse("A<> deadlock /* EXPECT:E */"); // refused: its comment goes with it
    checked.document().errors.clear();
    // -1 stands for a record without an expectation, as no outcome code is negative.
    std::vector<int32_t> outcomes;
    for (const PropertyRecord& r : builder.getProperties())
        outcomes.push_back(r.expectation ? r.expectation->outcome : -1);
    // In order: F from the first text, T, MT, the query without a comment, and MF. The refused
    // query adds no entry.
    EXPECT_EQ(outcomes, (std::vector<int32_t>{3, 2, 4, -1, 5}));
    EXPECT_EQ(builder.getProperties().back().expectation->timeLimit, 5000u);

    // Empty and null texts are accepted and leave the newest expectation as it is.
    builder.expectationComment("");
    builder.expectationComment(nullptr);
    EXPECT_EQ(builder.getProperties().back().expectation->outcome, 5);
}

} // namespace
