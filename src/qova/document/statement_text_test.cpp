/*
 * Checks the text that toString gives for statement trees against literal strings. The fixture
 * builds small expressions over x and wraps them in statements, and one test runs a table of
 * trees, each with the prefix handed to toString and the expected output. Tabs, newlines and
 * braces are part of the comparison, so a change in the writer's whitespace fails here just as a
 * change in wording does.
 */
#include <gtest/gtest.h>

#include "qova/document/statement.h"

namespace {

using namespace QOVA;

/** Statements over one int variable x. */
class StatementTextTest : public ::testing::Test
{
protected:
    // Declared before x: members are initialised in declaration order, and x is made by adding a
    // symbol to this frame.
    frame_t frame = frame_t::createFrame();
    symbol_t x = frame.add("x", type_t::createPrimitive(INT), position_t(), nullptr);

    expression_t id() const { return expression_t::createIdentifier(x); }
    expression_t num(int v) const { return expression_t::createConstant(v); }
    expression_t assign(int v) const { return expression_t::createBinary(ASSIGN, id(), num(v)); }
    expression_t less(int v) const { return expression_t::createBinary(LT, id(), num(v)); }
    expression_t inc() const { return expression_t::createUnary(POSTINCREMENT, id()); }
    StatementPtr stmt(expression_t e) const { return std::make_unique<ExprStatement>(std::move(e)); }
    std::unique_ptr<BlockStatement> block(std::vector<StatementPtr> statements) const
    {
        // Each block gets a scope of its own below the fixture's frame, so nested blocks never
        // share one.
        auto b = std::make_unique<BlockStatement>(frame_t::createFrame(frame));
        for (auto& s : statements)
            b->push(std::move(s));
        return b;
    }
    // Statements are held by move-only pointers, which a braced initializer list could not give up
    // because its elements are const. Taking them as separate arguments lets each be moved into
    // the vector, in the order written.
    template <typename... T>
    std::unique_ptr<BlockStatement> blockOf(T... statements) const
    {
        std::vector<StatementPtr> v;
        (v.push_back(std::move(statements)), ...);
        return block(std::move(v));
    }
};

TEST_F(StatementTextTest, WritesEachStatementClass)
{
    struct Case
    {
        const char* what;
        StatementPtr statement;
        std::string prefix;
        std::string text;
    };
    // The loop variable lives in a scope of its own, and the body is attached after construction
    // because the constructor takes only the symbol and the frame. The visitors dereference body
    // unchecked, so a loop needs one before it is walked.
    auto iterationOver = [&](type_t range) {
        frame_t scope = frame_t::createFrame(frame);
        symbol_t i = scope.add("i", range.createPrefix(CONSTANT), position_t(), nullptr);
        auto loop = std::make_unique<IterationStatement>(i, scope);
        loop->body = blockOf(stmt(assign(1)));
        return loop;
    };
    // One range serves two rows: used directly it is written as int[0,5], and once labelled it is
    // written as id_t.
    type_t bounded = type_t::createPrimitive(INT).createRange(num(0), num(5));
    auto switchStatement = [&] {
        auto s = std::make_unique<SwitchStatement>(frame_t::createFrame(frame), id());
        auto c = std::make_unique<CaseStatement>(frame_t::createFrame(frame), num(1));
        c->push(stmt(assign(2)));
        s->push(std::move(c));
        return s;
    };
    // Stands outside a switch, so its own text is compared without the switch's braces around it.
    auto defaultStatement = [&] {
        auto d = std::make_unique<DefaultStatement>(frame_t::createFrame(frame));
        d->push(stmt(assign(2)));
        return d;
    };

    // A plain array, since a vector built from a braced list would have to copy the move-only
    // statements. Prefixes show how indentation adds up: with one tab, the while over a block puts
    // its header at one tab and its body at two. The double row has seven significant digits,
    // which a stream's default precision of six would shorten to 0.123457.
    Case cases[] = {
        {"empty", std::make_unique<EmptyStatement>(), "\t", ""},
        {"expression", stmt(assign(1)), "\t", "\tx = 1;"},
        {"assert", std::make_unique<AssertStatement>(less(5)), "", "assert(x < 5);"},
        {"return", std::make_unique<ReturnStatement>(id()), "\t", "\treturn x;"},
        {"return without value", std::make_unique<ReturnStatement>(), "\t", "\treturn ;"},
        {"break", std::make_unique<BreakStatement>(), "\t", "\tbreak;"},
        {"continue", std::make_unique<ContinueStatement>(), "", "continue;"},
        {"while over a single statement", std::make_unique<WhileStatement>(less(5), stmt(inc())), "",
         "while(x < 5)\n{\n\tx++;}"},
        {"while over a block", std::make_unique<WhileStatement>(less(5), blockOf(stmt(inc()))), "\t",
         "\twhile(x < 5)\n\t{\n\t\tx++;\n\t}"},
        {"if with else", std::make_unique<IfStatement>(less(5), blockOf(stmt(assign(1))), blockOf(stmt(assign(2)))),
         "", "if (x < 5)\n{\n\tx = 1;\n}else {\n\tx = 2;\n}"},
        {"if without else", std::make_unique<IfStatement>(less(5), blockOf(stmt(assign(1)))), "",
         "if (x < 5)\n{\n\tx = 1;\n}"},
        {"for inside a function", std::make_unique<ForStatement>(assign(0), less(5), inc(), blockOf(stmt(assign(1)))),
         "\t", "\tfor (x = 0; x < 5; x++)\n{\n\t\tx = 1;\n}"},
        {"do-while keeps its condition", std::make_unique<DoWhileStatement>(blockOf(stmt(inc())), less(5)), "",
         "do {\n\tx++;\n} while (x < 5);"},
        {"block nested in block", blockOf(stmt(assign(1)), blockOf(stmt(assign(2))), stmt(assign(3))), "\t",
         "\tx = 1;\n\tx = 2;\n\n\tx = 3;\n"},
        {"empty statement in a block", blockOf(stmt(assign(1)), StatementPtr(std::make_unique<EmptyStatement>())),
         "\t", "\tx = 1;\n\n"},
        {"iteration over a named range", iterationOver(bounded.createLabel("id_t")), "",
         "for (i : id_t)\n{\n\tx = 1;\n}"},
        {"iteration over written bounds", iterationOver(bounded), "", "for (i : int[0,5])\n{\n\tx = 1;\n}"},
        {"switch", switchStatement(), "", "switch(x)\n{\n\tcase 1:\n\t\tx = 2;\n\n}"},
        {"default", defaultStatement(), "\t", "\tdefault:\n\t\tx = 2;\n"},
        {"double constant is not cut",
         stmt(expression_t::createBinary(ASSIGN, id(), expression_t::createDouble(0.1234567))), "",
         "x = 0.1234567;"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // label tells which row failed.
    for (Case& c : cases)
        EXPECT_EQ(c.statement->toString(c.prefix), c.text) << c.what;
}

}  // namespace
