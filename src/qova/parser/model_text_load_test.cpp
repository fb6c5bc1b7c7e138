// Whole models written in model text, in both syntaxes, loaded through the
// document builder: templates with their locations and edges, instances,
// processes and priorities; query blocks in model text; positions of
// documents loaded one after another in one process.
#include "qova/parser/parse_state.h"
#include "qova/parser/parser.h"
#include "qova/parser/parse_test_util.h"
#include "qova/parser/position_tracker.h"
#include "qova/parser/recording_builder.h"

#include "qova/builders/document_builder.h"
#include "qova/document/document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

namespace {

using namespace QOVA;

// Keeps the document, the builder that fills it and the parser's answer together. The lookups
// return pointers into the document, usable only while this object owns it.
struct Loaded
{
    std::unique_ptr<Document> document = std::make_unique<Document>();
    // Declared after the document because it is built from it: members are initialised in this
    // order and destroyed in reverse, so the builder goes first. Both live on the heap, so moving
    // a Loaded leaves the document at the address the builder was given.
    std::unique_ptr<DocumentBuilder> builder = std::make_unique<DocumentBuilder>(*document);
    int result{0};

    std::string errors() const { return QOVA::testing::joinedRecords(document->errors); }
    // Takes the first template of that name, or null when there is none, so tests assert on the
    // pointer before they follow it.
    const template_t* templ(const std::string& name) const
    {
        for (const auto& t : document->templates) {
            if (t.uid.getName() == name) return &t;
        }
        return nullptr;
    }
    const instance_t* process(const std::string& name) const
    {
        for (const auto& p : document->processes) {
            if (p.uid.getName() == name) return &p;
        }
        return nullptr;
    }
};

Loaded load(const char* text, bool newSyntax)
{
    Loaded loaded;
    loaded.result = parseXTA(text, loaded.builder.get(), newSyntax);
    return loaded;
}

TEST(ModelTextLoad, NewSyntaxModel)
{
    // P has edges from location to location, from location to branch point and from branch point
    // to location. Q adds an edge written with -u-> and is listed in the system line without an
    // instantiation of its own.
    const Loaded loaded = load("clock x;\n"
                               "chan c;\n"
                               "int[0,3] n = 0;\n"
                               "process P(const int a) {\n"
                               "    clock y;\n"
                               "    state A { x <= 5 }, B { ; 2 }, C;\n"
                               "    branchpoint X;\n"
                               "    commit C;\n"
                               "    init A;\n"
                               "    trans A -> B { guard x > 1; sync c!; assign n = a; },\n"
                               "          -> X { },\n"
                               "          X -> C { probability 2; };\n"
                               "}\n"
                               "process Q() {\n"
                               "    state S;\n"
                               "    init S;\n"
                               "    trans S -u-> S { select i : int[0,1]; sync c?; };\n"
                               "}\n"
                               "P1 = P(1);\n"
                               "system P1 < Q;\n",
                               true);
    ASSERT_EQ(loaded.result, 0);
    ASSERT_EQ(loaded.errors(), "");
    ASSERT_EQ(loaded.document->templates.size(), 2u);

    const template_t* p = loaded.templ("P");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->locations.size(), 3u);
    // In a location's braces the part before the semicolon is the invariant and the part after it
    // the rate: A { x <= 5 } has only the first, B { ; 2 } only the second.
    EXPECT_FALSE(p->locations[0].invariant.empty());
    EXPECT_TRUE(p->locations[0].exponentialRate.empty());
    EXPECT_TRUE(p->locations[1].invariant.empty());
    EXPECT_FALSE(p->locations[1].exponentialRate.empty());
    EXPECT_EQ(p->init.getName(), "A");
    ASSERT_EQ(p->branchpoints.size(), 1u);
    ASSERT_EQ(p->edges.size(), 3u);
    const edge_t& first = p->edges[0];
    ASSERT_NE(first.src, nullptr);
    ASSERT_NE(first.dst, nullptr);
    EXPECT_EQ(first.src->uid.getName(), "A");
    EXPECT_EQ(first.dst->uid.getName(), "B");
    EXPECT_EQ(first.guard.toString(), "x > 1");
    EXPECT_EQ(first.sync.toString(), "c!");
    EXPECT_EQ(first.assign.toString(), "n = a");
    // The continuation takes A as its source and ends at the branch point.
    const edge_t& second = p->edges[1];
    ASSERT_NE(second.src, nullptr);
    EXPECT_EQ(second.src->uid.getName(), "A");
    EXPECT_EQ(second.dst, nullptr);
    ASSERT_NE(second.dstb, nullptr);
    // X -> C starts at the branch point, so srcb is set, and its probability 2 is kept as an
    // expression.
    const edge_t& third = p->edges[2];
    EXPECT_NE(third.srcb, nullptr);
    EXPECT_EQ(third.prob.toString(), "2");

    const template_t* q = loaded.templ("Q");
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->edges.size(), 1u);
    EXPECT_FALSE(q->edges[0].control);
    EXPECT_EQ(q->edges[0].sync.toString(), "c?");
    EXPECT_TRUE(p->edges[0].control);

    ASSERT_EQ(loaded.document->processes.size(), 2u);
    const instance_t* p1 = loaded.process("P1");
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->templ, p);
    EXPECT_EQ(p1->arguments, 1u);
    // The < in the system line separates priority levels: P1 before it gets 0, Q after it gets 1.
    EXPECT_EQ(loaded.document->getProcPriority("P1"), 0);
    EXPECT_EQ(loaded.document->getProcPriority("Q"), 1);
}

TEST(ModelTextLoad, OldSyntaxModel)
{
    const Loaded loaded = load("int x;\n"
                               "clock y;\n"
                               "process P(int &a; const k) {\n"
                               "    state S { y <= 5, x < 3 }, T;\n"
                               "    init S;\n"
                               "    trans S -> T { guard y > 1, x == 0; assign x = k; }, -> S { };\n"
                               "}\n"
                               "A = P(x, 2);\n"
                               "system A;\n",
                               false);
    // The old syntax has no '&' in parameters: the typed group is passed by
    // reference without it.
    EXPECT_NE(loaded.errors(), "");

    const Loaded old = load("int x;\n"
                            "clock y;\n"
                            "process P(int a; const k) {\n"
                            "    state S { y <= 5, x < 3 }, T;\n"
                            "    init S;\n"
                            "    trans S -> T { guard y > 1, x == 0; assign x = k; }, -> S { };\n"
                            "}\n"
                            "A = P(x, 2);\n"
                            "system A;\n",
                            false);
    ASSERT_EQ(old.result, 0);
    ASSERT_EQ(old.errors(), "");
    const template_t* p = old.templ("P");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->locations.size(), 2u);
    // The comma in y <= 5, x < 3 joins two conditions, so the invariant is one expression with AND
    // at its root; the guard below is read the same way.
    EXPECT_EQ(p->locations[0].invariant.getKind(), AND);
    ASSERT_EQ(p->edges.size(), 2u);
    EXPECT_EQ(p->edges[0].guard.getKind(), AND);
    // The continuation starts where the full transition before it started.
    EXPECT_EQ(p->edges[1].src->uid.getName(), "S");
    EXPECT_EQ(p->edges[1].dst->uid.getName(), "S");
    ASSERT_EQ(old.document->processes.size(), 1u);
    EXPECT_EQ(old.process("A")->arguments, 2u);
}

TEST(ModelTextLoad, StreamGivesTheSameDocumentAsText)
{
    const std::string text = "chan c;\nprocess P() { state A, B; init A; trans A -> B { sync c!; }; }\n"
                             "Q = P();\nsystem Q;\n";
    const Loaded fromText = load(text.c_str(), true);
    ASSERT_EQ(fromText.errors(), "");

    Loaded fromStream;
    // fmemopen reads straight from the string, so text has to outlive the stream. The size leaves
    // out the closing null character, so the stream ends right after the last newline; mode r does
    // not write through the cast pointer.
    FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(stream, nullptr);
    fromStream.result = parseXTA(stream, fromStream.builder.get(), true);
    std::fclose(stream);
    ASSERT_EQ(fromStream.result, 0);
    EXPECT_EQ(fromStream.errors(), "");
    const template_t* p = fromStream.templ("P");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->edges.size(), 1u);
    EXPECT_EQ(p->edges[0].sync.toString(), "c!");
    ASSERT_EQ(fromStream.document->processes.size(), 1u);
}

TEST(ModelTextLoad, UnknownProcessInTheSystemLineIsAPositionedError)
{
    const Loaded loaded = load("process P() { state S; init S; }\nsystem P, Nope;\n", true);
    // The name fails in the builder, not in the grammar, so the parse still answers 0 and the
    // fault shows only as a record.
    EXPECT_EQ(loaded.result, 0);
    ASSERT_EQ(loaded.document->errors.size(), 1u);
    const QOVA::error_t& error = loaded.document->errors[0];
    EXPECT_EQ(error.start.line, 2u);
    EXPECT_EQ(error.position.end - error.position.start, 4u);
}

// A query block in model text ends up as one positioned document error per
// block; the load goes on to the end of the text and the next block.
TEST(ModelTextQueries, AreDocumentErrorsWithTheDocumentBuilder)
{
    const Loaded loaded = load("process P() { state S; init S; }\n"
                               "system P;\n"
                               "query { A[] true }\n"
                               "query { }\n"
                               "query { true --> false }\n",
                               true);
    EXPECT_EQ(loaded.result, 0);
    ASSERT_EQ(loaded.document->errors.size(), 2u);
    EXPECT_EQ(loaded.document->errors[0].message, document_builder_text::QUERY_IN_MODEL);
    EXPECT_EQ(loaded.document->errors[0].start.line, 3u);
    EXPECT_EQ(loaded.document->errors[1].start.line, 5u);
    EXPECT_EQ(loaded.document->processes.size(), 1u);
}

/** A builder that refuses the operations of a query, as the interface's
 * defaults do. */
class RefusingBuilder : public QOVA::testing::RecordingBuilder
{
public:
    void property() override { throw NotSupportedException("property is not supported"); }
    // A path formula such as A[] p arrives as a unary operation, so this is the first call of a
    // query to be refused.
    void exprUnary(int32_t) override { throw NotSupportedException("exprUnary is not supported"); }
};

TEST(ModelTextQueries, RefusedQueryOperationsBecomeOneErrorPerBlock)
{
    RefusingBuilder builder;
    const char* text = "system A;\nquery { A[] p }\nquery { E<> q }\n";
    // Starting at PART_SYSTEM lets the text begin with the system line and leaves out the built-in
    // declarations. The answer is 0 because refusals inside a query block are turned into errors
    // and do not end the parse.
    ASSERT_EQ(parseXTA(text, &builder, true, PART_SYSTEM, "/nta/system"), 0);
    ASSERT_EQ(builder.errors.size(), 2u);
    EXPECT_EQ(builder.errors[0].text, document_builder_text::QUERY_IN_MODEL);
    EXPECT_EQ(builder.errors[1].text, document_builder_text::QUERY_IN_MODEL);
    // Each block is reported once, at its first refused operation: the path
    // formula.
    const uint32_t base = builder.lines.at(0).position;
    // Offsets are taken from base because this entry does not restart the positions. The system
    // line takes 10 characters with its newline and "query { " takes 8 more, so A[] p covers 18 to
    // 23. That query line is 16 characters long, which puts the second formula at 34 to 39.
    EXPECT_EQ(builder.errors[0].start, base + 18);
    EXPECT_EQ(builder.errors[0].end, base + 23);
    EXPECT_EQ(builder.errors[1].start, base + 34);
    EXPECT_EQ(builder.errors[1].end, base + 39);
    EXPECT_NE(builder.find("processListEnd()"), nullptr);
}

TEST(ModelTextQueries, RefusalsOutsideABlockStillLeaveTheParse)
{
    RefusingBuilder builder;
    // A query text is not a block inside a model, so the refusal passes through to the caller;
    // ParseSession resets the shared state on the way out.
    EXPECT_THROW(parseProperty("A[] p", &builder, ""), NotSupportedException);
    // The state of the refused block does not outlive its parse.
    RefusingBuilder next;
    EXPECT_THROW(parseProperty("E<> q", &next, ""), NotSupportedException);
}

// Positions restart with every document: a process that has loaded many
// documents still numbers the next one from the start, and the errors of
// the next document point at its own text.
TEST(DocumentPositions, RestartWithEveryDocument)
{
    const char* faulty = "int x;\nint y = z;\nsystem;\n";
    const Loaded fresh = load(faulty, true);
    ASSERT_EQ(fresh.document->errors.size(), 2u);

    // Three short of the largest int32_t: a load that went on counting from here would pass the
    // limit within the first few characters.
    PositionTracker::instance().position = std::numeric_limits<int32_t>::max() - 3;
    const Loaded late = load(faulty, true);
    ASSERT_EQ(late.document->errors.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const QOVA::error_t& error = late.document->errors[i];
        EXPECT_EQ(error.toString(), fresh.document->errors[i].toString());
        EXPECT_LT(error.position.start, error.position.end);
        // Bounds the position well below the value set above, with room for the built-in
        // declarations, which take up positions before the text.
        EXPECT_LT(error.position.end, 10000u);
    }
    EXPECT_EQ(late.document->errors[0].start.line, 2u);
    EXPECT_EQ(late.document->errors[1].start.line, 3u);
}

TEST(DocumentPositions, GrowAcrossTheTextsOfOneDocument)
{
    Loaded loaded = load("int x;\nsystem;\n", true);
    const auto afterModel = PositionTracker::instance().position;
    QOVA::testing::RecordingBuilder queries;
    ASSERT_EQ(parseProperty("E<> p", &queries, ""), 0);
    ASSERT_FALSE(queries.lines.empty());
    // parseProperty does not call beginDocument, so the query's first line lies beyond the
    // positions of the model, and a position tells which of the two texts it came from.
    EXPECT_GT(queries.lines[0].position, static_cast<uint32_t>(afterModel));
}

}  // namespace
