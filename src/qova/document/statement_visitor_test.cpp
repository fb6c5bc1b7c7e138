/*
 * Tests the statement walks with hand-built trees. Three recorders note what reaches the leaf
 * fallback, the block visit and the expression hook, so the tests can compare whole visiting
 * sequences as well as returned values. The collector tests then run the real visitors and inspect
 * the containers they fill. A shared fixture supplies a global frame with an int variable x and
 * short builders for expressions and blocks.
 */
#include "qova/document/statement_visitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace QOVA;

/** Numbers each leaf statement it meets, from 1, and records their classes. */
class LeafRecorder : public AbstractStatementVisitor
{
public:
    // Grows across visits, so a test that reuses the recorder clears it to restart the numbering.
    std::vector<std::string> seen;
    int32_t visitStatement(Statement* stat) override
    {
        if (dynamic_cast<ExprStatement*>(stat))
            seen.push_back("expr");
        else if (dynamic_cast<ReturnStatement*>(stat))
            seen.push_back("return");
        else if (dynamic_cast<EmptyStatement*>(stat))
            seen.push_back("empty");
        else if (dynamic_cast<AssertStatement*>(stat))
            seen.push_back("assert");
        else if (dynamic_cast<BreakStatement*>(stat))
            seen.push_back("break");
        else if (dynamic_cast<ContinueStatement*>(stat))
            seen.push_back("continue");
        else
            seen.push_back("?");
        // The running count makes each leaf's result distinct, so a returned value tells which
        // leaf it came from.
        return static_cast<int32_t>(seen.size());
    }
};

/** Records the blocks it receives through visitBlockStatement. */
class BlockRecorder : public AbstractStatementVisitor
{
public:
    std::vector<std::string> blocks;
    int32_t visitBlockStatement(BlockStatement* stat) override
    {
        // The specific classes are tested first, because they all arrive as BlockStatement and
        // only what is left over counts as a plain block.
        if (dynamic_cast<SwitchStatement*>(stat))
            blocks.push_back("switch");
        else if (dynamic_cast<CaseStatement*>(stat))
            blocks.push_back("case");
        else if (dynamic_cast<DefaultStatement*>(stat))
            blocks.push_back("default");
        else if (dynamic_cast<ExternalBlockStatement*>(stat))
            blocks.push_back("external");
        else
            blocks.push_back("block");
        // The qualified call carries on the descent; without it nothing nested would be recorded.
        // As the name is pushed beforehand, an outer block stands before its inner ones.
        return AbstractStatementVisitor::visitBlockStatement(stat);
    }
};

/** Records the text of every expression handed over ("<empty>" for an empty handle). */
class ExpressionRecorder : public ExpressionVisitor
{
public:
    std::vector<std::string> texts;
    void visitExpression(expression_t expr) override
    {
        // Empty handles are written as a marker instead of being skipped, so the tests can check
        // that they are handed over at all.
        texts.push_back(expr.empty() ? "<empty>" : expr.toString());
    }
};

class StatementVisitorTest : public ::testing::Test
{
protected:
    // Has to stay ahead of x, as does intType: the initialiser of x uses both.
    frame_t globals = frame_t::createFrame();
    type_t intType = type_t::createPrimitive(INT);
    symbol_t x = globals.add("x", intType, position_t(), nullptr);

    expression_t id(const symbol_t& s) const { return expression_t::createIdentifier(s); }
    expression_t num(int v) const { return expression_t::createConstant(v); }
    expression_t assign(const symbol_t& s, expression_t v) const
    {
        return expression_t::createBinary(ASSIGN, id(s), std::move(v));
    }
    StatementPtr stmt(expression_t e) const { return std::make_unique<ExprStatement>(std::move(e)); }
    std::unique_ptr<BlockStatement> block() const
    {
        return std::make_unique<BlockStatement>(frame_t::createFrame(globals));
    }
};

TEST_F(StatementVisitorTest, DefaultResults)
{
    LeafRecorder v;
    // With no leaf to visit, the 0 comes from the block visit itself and not from the recorder.
    EXPECT_EQ(block()->accept(&v), 0);

    IfStatement withElse(num(1), stmt(num(1)), stmt(num(2)));
    // Without these resets the numbering would run on: the if without else would return 3 instead
    // of 1.
    v.seen.clear();
    EXPECT_EQ(withElse.accept(&v), 2);  // the else branch's result

    IfStatement withoutElse(num(1), stmt(num(1)));
    v.seen.clear();
    EXPECT_EQ(withoutElse.accept(&v), 1);

    auto b = block();
    b->push(stmt(num(1)));
    b->push(std::make_unique<ReturnStatement>());
    v.seen.clear();
    EXPECT_EQ(b->accept(&v), 2);  // the last statement's result
}

TEST_F(StatementVisitorTest, FallbackSeesEveryLeafAtAnyDepth)
{
    // Puts leaves below each kind of loop, a nested block and both branches of an if. Some bodies
    // are single statements rather than blocks, so the walk cannot depend on a block being there.
    auto body = block();
    body->push(std::make_unique<EmptyStatement>());
    body->push(std::make_unique<WhileStatement>(num(1), std::make_unique<BreakStatement>()));
    auto inner = block();
    inner->push(std::make_unique<AssertStatement>(num(1)));
    inner->push(std::make_unique<ContinueStatement>());
    body->push(std::make_unique<ForStatement>(num(0), num(1), num(2), std::move(inner)));
    body->push(std::make_unique<DoWhileStatement>(stmt(num(3)), num(0)));
    auto loop = std::make_unique<IterationStatement>(x, globals);
    loop->body = stmt(num(4));
    body->push(std::move(loop));
    body->push(std::make_unique<IfStatement>(num(1), std::make_unique<ReturnStatement>(num(1)),
                                             std::make_unique<ReturnStatement>()));

    LeafRecorder v;
    body->accept(&v);
    // Depth-first order: the while gives break, the inner block gives assert and continue, the
    // do-while and the iteration give one expr each, and the if gives both returns. Conditions and
    // loop headers leave no entry.
    EXPECT_EQ(v.seen, (std::vector<std::string>{"empty", "break", "assert", "continue", "expr", "expr", "return",
                                                 "return"}));
}

TEST_F(StatementVisitorTest, BlockVisitReceivesSwitchCaseDefaultAndExternal)
{
    auto body = block();
    // The case and default are empty, so the names recorded come from the containers alone.
    auto sw = std::make_unique<SwitchStatement>(frame_t::createFrame(globals), id(x));
    sw->push(std::make_unique<CaseStatement>(frame_t::createFrame(globals), num(1)));
    sw->push(std::make_unique<DefaultStatement>(frame_t::createFrame(globals)));
    body->push(std::move(sw));
    body->push(std::make_unique<ExternalBlockStatement>(frame_t::createFrame(globals), nullptr, false));

    BlockRecorder v;
    body->accept(&v);
    EXPECT_EQ(v.blocks, (std::vector<std::string>{"block", "switch", "case", "default", "external"}));
}

TEST_F(StatementVisitorTest, ExpressionsAreHandedOverInOrder)
{
    // A block declaring a parameter-like symbol without a record, a variable
    // with an initialiser and one without.
    auto body = block();
    // A list keeps its elements in place as it grows. The symbols store the addresses of these
    // records, which a growing vector could invalidate.
    std::list<variable_t> locals;
    // The null user data makes the block visit pass over p, so it has no entry in the expected
    // texts, not even an empty one.
    body->frame.add("p", intType, position_t(), nullptr);
    variable_t& a = locals.emplace_back();
    // The symbol points back at its record, through which the visitor reaches init. Setting init
    // afterwards is fine, since it is read only during the walk.
    a.uid = body->frame.add("a", intType, position_t(), &a);
    a.init = num(7);
    variable_t& b = locals.emplace_back();
    b.uid = body->frame.add("b", intType, position_t(), &b);

    // From here on the constants differ from one place to the next wherever order could be
    // confused, so a text in the result points to where it was handed over.
    body->push(std::make_unique<DoWhileStatement>(stmt(assign(x, num(1))), expression_t::createBinary(LT, id(x), num(5))));
    body->push(std::make_unique<ForStatement>(assign(x, num(0)), num(1), num(2), stmt(num(3))));
    auto loop = std::make_unique<IterationStatement>(x, globals);
    loop->body = stmt(num(4));
    body->push(std::move(loop));
    body->push(std::make_unique<IfStatement>(num(5), stmt(num(6)), std::make_unique<AssertStatement>(num(8))));
    auto sw = std::make_unique<SwitchStatement>(frame_t::createFrame(globals), num(9));
    auto cs = std::make_unique<CaseStatement>(frame_t::createFrame(globals), num(10));
    cs->push(stmt(num(11)));
    sw->push(std::move(cs));
    body->push(std::move(sw));
    body->push(std::make_unique<WhileStatement>(num(12), std::make_unique<ReturnStatement>()));

    ExpressionRecorder v;
    // The expression walk of a block returns 0 whatever its statements return.
    EXPECT_EQ(body->accept(&v), 0);
    EXPECT_EQ(v.texts, (std::vector<std::string>{"7", "<empty>",           // initialisers first
                                                 "x < 5", "x = 1",         // do-while: condition first
                                                 "x = 0", "1", "2", "3",  // for
                                                 "4",                      // iteration: only its body
                                                 "5", "6", "8",            // if
                                                 "9", "10", "11",          // switch, case
                                                 "12", "<empty>"}));       // while, return
}

TEST_F(StatementVisitorTest, CollectorsFollowFunctionCalls)
{
    // g and k are globals; h is a function that changes k and reads g.
    symbol_t g = globals.add("g", intType, position_t(), nullptr);
    symbol_t k = globals.add("k", intType, position_t(), nullptr);
    // Stands in for an analysed function: its changes and depends sets are filled by hand, so the
    // test needs no body for it. It must outlive the walks, because its symbol holds its address.
    function_t h;
    h.uid = globals.add("h", type_t::createFunction(intType, {}, {}), position_t(), &h);
    h.changes.insert(k);
    h.depends.insert(g);

    auto body = block();
    std::list<variable_t> locals;
    variable_t& l = locals.emplace_back();
    l.uid = body->frame.add("l", intType, position_t(), &l);
    // Three sources of effects: a direct write to g, a write to the local l that reads x, and a
    // call of h whose effects are known only through its sets.
    body->push(stmt(assign(g, num(1))));
    body->push(stmt(assign(l.uid, id(x))));
    body->push(std::make_unique<ReturnStatement>(expression_t::createNary(FUNCALL, {id(h.uid)})));

    std::set<symbol_t> changes;
    CollectChangesVisitor writes(changes);
    body->accept(&writes);
    // g and l come from the assignments and k only from the call. The local is included, so the
    // collector does not filter out symbols of the body's own frame.
    EXPECT_EQ(changes, (std::set<symbol_t>{g, l.uid, k}));

    std::set<symbol_t> depends;
    CollectDependenciesVisitor reads(depends);
    body->accept(&reads);
    // Membership is tested symbol by symbol, which leaves open whether others, such as h itself,
    // are in the set. k is written but not read, so it must be absent, and so must the empty
    // symbol.
    EXPECT_TRUE(depends.count(x));
    EXPECT_TRUE(depends.count(g));  // through the call of h
    EXPECT_FALSE(depends.count(k));
    EXPECT_FALSE(depends.count(symbol_t()));
}

TEST_F(StatementVisitorTest, DynamicExpressionsAreCollectedAtStatementLevel)
{
    auto body = block();
    expression_t exitCall = expression_t::createExit();
    // The comma expression is not itself the exit call but has one as its second operand, so it is
    // found through the test for dynamic sub-expressions.
    expression_t holder = expression_t::createBinary(COMMA, assign(x, num(1)), expression_t::createExit());
    body->push(stmt(exitCall));
    // A plain assignment between the two dynamic statements, which must not be collected.
    body->push(stmt(assign(x, num(2))));
    // Placed in a branch to show that nested statements are searched too.
    body->push(std::make_unique<IfStatement>(num(1), stmt(holder)));

    std::list<expression_t> found;
    CollectDynamicExpressions v(found);
    body->accept(&v);
    // ASSERT stops the test here on a wrong count, since front and back on an empty list would be
    // undefined.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found.front().sameData(exitCall));
    EXPECT_TRUE(found.back().sameData(holder));  // the statement's expression, not the sub-expression

    // A fresh list and collector, because the first list keeps its two entries.
    std::list<expression_t> none;
    CollectDynamicExpressions quiet(none);
    auto plain = block();
    plain->push(stmt(assign(x, num(3))));
    plain->accept(&quiet);
    EXPECT_TRUE(none.empty());
}

}  // namespace
