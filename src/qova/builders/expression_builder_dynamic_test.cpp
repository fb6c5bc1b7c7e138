// Dynamic-template expressions: spawn, exit, numof, the quantifiers over live
// instances with their process-variable bindings, and member selection
// through a process variable.

#include "qova/builders/expression_builder_test_util.h"

namespace QOVA::testing {
namespace {

/** Dynamic templates T (x: int[0,5], location l) and U (y: double), a
 * dynamic template D declared but not yet defined, an ordinary template O. */
class DynamicExpressions : public BuilderTest
{
protected:
    // The flag isDefined is set by hand on T and U because dynamicBegin refuses a template without
    // it. D leaves the flag alone and O is added through addTemplate, which gives the two failing
    // cases of UnknownTemplates.
    DynamicExpressions()
    {
        // T has two parameters to go with the two arguments that SpawnExitNumof passes; exprSpawn
        // itself does not compare the counts.
        frame_t parameters = frame_t::createFrame();
        parameters.add("a", intType(), position_t(), nullptr);
        parameters.add("c", intType(), position_t(), nullptr);
        T = &document.addDynamicTemplate("T", parameters, position_t(0, 1));
        T->isDefined = true;
        document.addVariable(*T, rangeType(0, 5), "x", {}, position_t(2, 3));
        T->addLocation("l", {}, {}, position_t(2, 3));
        U = &document.addDynamicTemplate("U", frame_t::createFrame(), position_t(0, 1));
        U->isDefined = true;
        document.addVariable(*U, type_t::createPrimitive(DOUBLE), "y", {}, position_t(2, 3));
        document.addDynamicTemplate("D", frame_t::createFrame(), position_t(0, 1));
        document.addTemplate("O", frame_t::createFrame(), position_t(0, 1));
        // MemberTypes selects this variable as p.g, although T does not declare it.
        declare("g", rangeType(0, 9));
    }

    // Pushes the template identifier before the Begin, because dynamicEnd expects it directly
    // below the body. A Begin that throws has already opened its scope, so a matching end must
    // follow in that case too.
    void begin(void (ParserBuilder::*op)(const char*, const char*), const char* variable, const char* templ)
    {
        act([&](ParserBuilder& b) { b.exprId(templ); });
        act([&](ParserBuilder& b) { (b.*op)(variable, templ); });
    }
    // The identifier resolves to the symbol that dynamicBegin added with type PROCESS_VAR, and
    // that type is what sends exprDot on to dotProcessVariable. The two steps leave one entry on
    // the stack.
    void member(const char* variable, const char* name)
    {
        act([&](ParserBuilder& b) { b.exprId(variable); });
        act([&](ParserBuilder& b) { b.exprDot(name); });
    }
    // The End operations ignore the name they are given and close the innermost quantifier, so
    // calls must be nested like the quantifiers.
    void end(void (ParserBuilder::*op)(const char*), const char* variable)
    {
        act([&](ParserBuilder& b) { (b.*op)(variable); });
    }
    /** Leaves "member > 0" on the stack. */
    void positive(const char* variable, const char* name)
    {
        member(variable, name);
        act([](ParserBuilder& b) {
            b.exprNar(0);
            b.exprBinary(GT);
        });
    }

    // Kept so that a test can compare a restored binding with the template's own frame.
    template_t* T{nullptr};
    template_t* U{nullptr};
};

TEST_F(DynamicExpressions, SpawnExitNumof)
{
    act([](ParserBuilder& b) {
        b.exprId("T");
        b.exprNar(1);
        b.exprNar(2);
        // The 2 counts the arguments only: exprSpawn takes 2 + 1 = 3 entries, the template
        // identifier being the lowest, and pushes one.
        b.exprSpawn(2);
    });
    EXPECT_EQ(top(), "SPAWN(T, 1, 2)");
    symbol_t t;
    ASSERT_TRUE(builder.resolve("T", t));
    // A spawn has the type of its first operand, the template identifier.
    EXPECT_EQ(stack().back().getType(), t.getType());

    act([](ParserBuilder& b) { b.exprExit(); });
    EXPECT_EQ(top(), "EXIT()");
    EXPECT_TRUE(stack().back().getType().is(VOID));

    // The range is set here so that the type's position can be checked below: exprNumOf gives its
    // INT type the current range.
    act(4, 9, [](ParserBuilder& b) {
        b.exprId("T");
        b.exprNumOf();
    });
    EXPECT_EQ(top(), "NUMOF(T)");
    EXPECT_EQ(shape(stack().back().getType()), "INT");
    EXPECT_EQ(stack().back().getType().getPosition(), position_t(4, 9));
    // Each of the three operations left one result, and none took the result of an earlier one.
    EXPECT_EQ(stack().size(), 3u);
    EXPECT_TRUE(document.errors.empty());
}

TEST_F(DynamicExpressions, ForallOverInstancesReadsMembersThroughTheVariable)
{
    begin(&ParserBuilder::exprForAllDynamicBegin, "p", "T");
    EXPECT_EQ(builder.getDynamicFrames().count("p"), 1u);
    // The global frame and the scope that the Begin opened for p.
    EXPECT_EQ(builder.getScopes().size(), 2u);
    positive("p", "x");
    end(&ParserBuilder::exprForAllDynamicEnd, "p");
    ASSERT_EQ(stack().size(), 1u);
    // DYNAMIC_EVAL holds the member first and the process variable second. The quantifier holds
    // its variable, its template and its body, in that order.
    EXPECT_EQ(top(), "FORALL_DYNAMIC(p, T, GT(DYNAMIC_EVAL(x, p), 0))");
    EXPECT_EQ(shape(stack().back().getType()), "BOOL");
    EXPECT_TRUE(document.errors.empty());
    // The variable and its binding are gone afterwards.
    symbol_t p;
    EXPECT_FALSE(builder.resolve("p", p));
    EXPECT_TRUE(builder.getDynamicFrames().empty());
    EXPECT_EQ(builder.getScopes().size(), 1u);
}

TEST_F(DynamicExpressions, MemberTypes)
{
    begin(&ParserBuilder::exprExistsAllDynamicBegin, "p", "T");
    member("p", "l");
    EXPECT_EQ(top(), "DYNAMIC_EVAL(l, p)");
    // Selecting a location asks whether the process is in it, hence BOOL; the variable x below
    // keeps its declared type.
    EXPECT_EQ(shape(stack().back().getType()), "BOOL");
    // The End takes exactly the two top entries. If this selection stayed, it would be read as the
    // template in place of T.
    builder.popExpressions(1);
    member("p", "x");
    EXPECT_EQ(shape(stack().back().getType()), "RANGE[0,5](INT)");
    builder.popExpressions(1);
    // Globals are reached through the template frame's parents.
    member("p", "g");
    EXPECT_EQ(top(), "DYNAMIC_EVAL(g, p)");
    end(&ParserBuilder::exprExistsAllDynamicEnd, "p");
    EXPECT_EQ(top(), "EXISTS_DYNAMIC(p, T, DYNAMIC_EVAL(g, p))");
    EXPECT_TRUE(document.errors.empty());
}

TEST_F(DynamicExpressions, SumBodyExtendsOverTheMemberSelection)
{
    // sum (p : T) p.x: the member selection is part of the body.
    begin(&ParserBuilder::exprSumDynamicBegin, "p", "T");
    member("p", "x");
    end(&ParserBuilder::exprSumDynamicEnd, "p");
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_EQ(top(), "SUM_DYNAMIC(p, T, DYNAMIC_EVAL(x, p))");
    // The sum takes its type from its body, here the declared range of x.
    EXPECT_EQ(shape(stack().back().getType()), "RANGE[0,5](INT)");
    EXPECT_TRUE(document.errors.empty());

    // The finished sum stays below on the stack and does not disturb this quantifier, which looks
    // only at its own two entries.
    begin(&ParserBuilder::exprForeachDynamicBegin, "q", "U");
    member("q", "y");
    end(&ParserBuilder::exprForeachDynamicEnd, "q");
    EXPECT_EQ(top(), "FOREACH_DYNAMIC(q, U, DYNAMIC_EVAL(y, q))");
    // A foreach is typed INT whatever its body is; y is a double.
    EXPECT_EQ(shape(stack().back().getType()), "INT");
}

TEST_F(DynamicExpressions, NestedQuantifierWithTheSameNameRestoresTheOuterBinding)
{
    // forall (p : T) (forall (p : U) (p.y > 0) && p.x > 0)
    begin(&ParserBuilder::exprForAllDynamicBegin, "p", "T");
    begin(&ParserBuilder::exprForAllDynamicBegin, "p", "U");
    positive("p", "y");
    end(&ParserBuilder::exprForAllDynamicEnd, "p");
    // The inner Begin saved the frame of T before it bound p to the frame of U, and the inner End
    // put it back.
    EXPECT_EQ(builder.getDynamicFrames().at("p"), T->frame);
    positive("p", "x");
    act([](ParserBuilder& b) { b.exprBinary(AND); });
    end(&ParserBuilder::exprForAllDynamicEnd, "p");
    EXPECT_TRUE(document.errors.empty());
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_EQ(top(), "FORALL_DYNAMIC(p, T, AND(FORALL_DYNAMIC(p, U, GT(DYNAMIC_EVAL(y, p), 0)), "
                     "GT(DYNAMIC_EVAL(x, p), 0)))");
    EXPECT_TRUE(builder.getDynamicFrames().empty());
}

TEST_F(DynamicExpressions, FailedBeginHidesTheOuterBindingUntilItsEnd)
{
    begin(&ParserBuilder::exprForAllDynamicBegin, "p", "T");
    begin(&ParserBuilder::exprForAllDynamicBegin, "p", "D");  // declared, not defined
    // dynamicBegin erases the outer entry before it checks the template, so its exception for D
    // leaves p unbound and not bound to T.
    EXPECT_EQ(builder.getDynamicFrames().count("p"), 0u);
    positive("p", "x");  // the inner p has no template: not T's x
    end(&ParserBuilder::exprForAllDynamicEnd, "p");
    positive("p", "x");
    act([](ParserBuilder& b) { b.exprBinary(AND); });
    end(&ParserBuilder::exprForAllDynamicEnd, "p");
    // The second error comes from the inner p.x alone. The outer p.x resolves again and adds none.
    EXPECT_EQ(errors(), (std::vector<std::string>{"Template referenced before used", "$Unknown_identifier: p"}));
    ASSERT_EQ(stack().size(), 1u);
    // dotProcessVariable throws for an unbound variable before it changes the stack, so the bare p
    // stays as the operand of the inner GT.
    EXPECT_EQ(top(), "FORALL_DYNAMIC(p, T, AND(FORALL_DYNAMIC(p, D, GT(p, 0)), GT(DYNAMIC_EVAL(x, p), 0)))");
}

TEST_F(DynamicExpressions, UnknownTemplates)
{
    struct Case
    {
        const char* templ;
        const char* message;
    };
    const Case cases[] = {
        {"D", "Template referenced before used"},
        {"O", "Unknown dynamic template O"},
    };
    for (const Case& c : cases) {
        // Errors and stack are emptied in each round, so that the exact counts below hold for one
        // case at a time.
        document.errors.clear();
        builder.popExpressions(static_cast<uint32_t>(stack().size()));
        act([&](ParserBuilder& b) { b.exprId(c.templ); });
        act(7, 8, [&](ParserBuilder& b) { b.exprSumDynamicBegin("p", c.templ); });
        // The scope stays open with p declared, so the body still parses.
        symbol_t p;
        EXPECT_TRUE(builder.resolve("p", p));
        EXPECT_TRUE(p.getType().is(PROCESS_VAR));
        // The body does not select through p, since that would add a second error for the unbound
        // variable.
        act([](ParserBuilder& b) { b.exprNar(1); });
        end(&ParserBuilder::exprSumDynamicEnd, "p");
        EXPECT_EQ(errors(), std::vector<std::string>{c.message});
        EXPECT_EQ(document.errors[0].position, position_t(7, 8));
        EXPECT_EQ(builder.getScopes().size(), 1u);
        ASSERT_EQ(stack().size(), 1u);
        EXPECT_EQ(top(), std::string("SUM_DYNAMIC(p, ") + c.templ + ", 1)");
    }
}

TEST_F(DynamicExpressions, UnknownMemberLeavesOneEntryAndTheScopes)
{
    begin(&ParserBuilder::exprForAllDynamicBegin, "p", "T");
    // Taken after the Begin, so the count includes the quantifier's own scope, which a failed
    // selection must leave open for the End.
    const std::size_t scopes = builder.getScopes().size();
    act([](ParserBuilder& b) { b.exprId("p"); });
    act(12, 15, [](ParserBuilder& b) { b.exprDot("z"); });
    EXPECT_EQ(errors(), std::vector<std::string>{"$Unknown_identifier: z"});
    EXPECT_EQ(document.errors[0].position, position_t(12, 15));
    EXPECT_EQ(builder.getScopes().size(), scopes);
    // The false constant stands in place of p.z: the End finds the template
    // identifier and the body where it expects them.
    ASSERT_EQ(stack().size(), 2u);
    EXPECT_EQ(top(), "0b");
    end(&ParserBuilder::exprForAllDynamicEnd, "p");
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_EQ(top(), "FORALL_DYNAMIC(p, T, 0b)");
}

TEST_F(DynamicExpressions, MitlBodies)
{
    begin(&ParserBuilder::exprForAllDynamicBegin, "p", "T");
    positive("p", "x");
    act([](ParserBuilder& b) { b.exprMitlNext(); });
    end(&ParserBuilder::exprForAllDynamicEnd, "p");
    // The body is an MITL formula but not a lone atom, so it is kept whole and the quantifier
    // becomes MITL_FORALL.
    EXPECT_EQ(top(), "MITL_FORALL(p, T, MITL_NEXT(MITL_ATOM(GT(DYNAMIC_EVAL(x, p), 0))))");

    // A single atom is unwrapped and quantified as a plain expression.
    begin(&ParserBuilder::exprExistsAllDynamicBegin, "p", "T");
    positive("p", "x");
    act([](ParserBuilder& b) { b.exprMitlAtom(); });
    // This handle is taken before the End so that the atom's operand can still be compared with
    // the new body, which is child 2 of the quantifier.
    const expression_t atom = stack().back();
    end(&ParserBuilder::exprExistsAllDynamicEnd, "p");
    EXPECT_EQ(top(), "EXISTS_DYNAMIC(p, T, GT(DYNAMIC_EVAL(x, p), 0))");
    EXPECT_FALSE(stack().back()[2].sameData(atom[0]));  // a copy of the operand
    EXPECT_TRUE(document.errors.empty());
}

}  // namespace
}  // namespace QOVA::testing
