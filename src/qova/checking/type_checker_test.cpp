// Construction of the checker (compile-time set, update expressions), the
// template hooks and the reporting into the document.

#include "qova/checking/expression_typing_test_util.h"

namespace QOVA::testing {
namespace {

class CheckerFrame : public TypingTest
{
protected:
    /** A fresh document from the text; no checker yet. */
    void read(const std::string& declarations, bool withSystem = true)
    {
        // The previous document is destroyed here. A checker made earlier still points to it and
        // must not be used after another read.
        document = std::make_unique<Document>();
        DocumentBuilder builder(*document);
        // Pass withSystem as false when the text brings its own processes and system line;
        // otherwise a minimal Main is appended.
        const std::string text =
            withSystem ? declarations + "\nprocess Main() { state s0; init s0; }\nsystem Main;\n" : declarations;
        // A failed ASSERT returns from this helper only, not from the test that called it. The
        // second one makes sure that errors seen later come from the checker and not from parsing.
        ASSERT_EQ(parseXTA(text.c_str(), &builder, true), 0);
        ASSERT_TRUE(document->errors.empty()) << document->errors.front().toString();
    }
    std::vector<std::string> messages() const
    {
        // Message and context are joined by a space and positions are left out, so tests compare
        // those separately.
        std::vector<std::string> out;
        for (const error_t& e : document->errors)
            out.push_back(e.message + " " + e.context);
        return out;
    }
};

TEST_F(CheckerFrame, WellTypedOrEmptyUpdatesRecordNothing)
{
    read("int i; double d;");
    // No update blocks are declared here, so the constructor types two empty expressions, which
    // count as well typed.
    TypeChecker empty(*document);
    EXPECT_TRUE(document->errors.empty());

    read("int i; double d; before_update { i = 1 } after_update { d = 2.5 }");
    TypeChecker checker(*document);
    EXPECT_TRUE(document->errors.empty());
    // The types are read back through the document, which shows that typing reached the stored
    // expressions. An assignment has the type of its target: INT for i = 1 and DOUBLE for d = 2.5.
    // Comparing kind names makes a failure readable.
    EXPECT_EQ(std::string(kindName(document->getBeforeUpdate().getType().strip().getKind())), "INT");
    EXPECT_EQ(std::string(kindName(document->getAfterUpdate().getType().strip().getKind())), "DOUBLE");
}

TEST_F(CheckerFrame, IllTypedUpdatesAreReportedAtEveryConstruction)
{
    // Adding 1 to a channel has no result type, which gives $Type_error; assigning 2.5 to an int
    // gives $Incompatible_types.
    read("int i; chan c; before_update { c + 1 } after_update { i = 2.5 }");
    const position_t before = document->getBeforeUpdate().getPosition();
    const position_t after = document->getAfterUpdate().getPosition();
    {
        // The checker is gone at the end of this block, but its reports stay because the document
        // owns them.
        TypeChecker checker(*document);
    }
    const std::vector<std::string> once = {"$Type_error (typechecking)", "$Incompatible_types (typechecking)"};
    EXPECT_EQ(messages(), once);
    ASSERT_EQ(document->errors.size(), 2u);
    EXPECT_EQ(document->errors[0].position, before);
    EXPECT_EQ(document->errors[1].position, after);

    // Reports are appended without looking for duplicates, so the two faults are recorded again
    // and the count goes from 2 to 4.
    TypeChecker second(*document);
    EXPECT_EQ(document->errors.size(), 4u);
}

TEST_F(CheckerFrame, ConstructionFillsTheCompileTimeSetBeforeAnyCheck)
{
    read("const int N = 2; int i;");
    TypeChecker checker(*document);
    // The set is asked by symbol, so the name is first turned into an index of the global frame.
    // The constant N must be in the set and the variable i must not.
    EXPECT_TRUE(checker.compileTimeComputableValues.contains(
        document->globals.frame[document->globals.frame.getIndexOf("N")]));
    EXPECT_FALSE(checker.compileTimeComputableValues.contains(
        document->globals.frame[document->globals.frame.getIndexOf("i")]));
    // These are the states before any walk: no synchronisation style seen, and no template or
    // function being checked.
    EXPECT_EQ(checker.syncStyle, 0);
    EXPECT_EQ(checker.currentTemplate, nullptr);
    EXPECT_EQ(checker.currentFunction, nullptr);
    EXPECT_FALSE(checker.refinementWarnings);
    EXPECT_TRUE(TypeChecker(*document, true).refinementWarnings);
}

TEST_F(CheckerFrame, TemplateHooksSetAndClearTheCurrentTemplate)
{
    read("int i;");
    TypeChecker checker(*document);
    // The pointer is dereferenced at once, which relies on read having appended the process Main.
    template_t& main = *document->findTemplate("Main");
    EXPECT_TRUE(checker.visitTemplateBefore(main));
    EXPECT_EQ(checker.currentTemplate, &main);
    checker.visitTemplateAfter(main);
    EXPECT_EQ(checker.currentTemplate, nullptr);
    // The argument is ignored, so a null pointer will do.
    EXPECT_EQ(checker.visitEmptyStatement(nullptr), 0);
}

TEST_F(CheckerFrame, ReportsCarryTheCheckingContext)
{
    read("int i;");
    TypeChecker checker(*document);
    // The expression and the type get different positions, so each overload of handleError is
    // shown to use the position of its own argument.
    const expression_t at = expression_t::createConstant(1, position_t(3, 5));
    const type_t typed = type_t::createPrimitive(INT, position_t(6, 9));
    checker.handleError(at, "$A");
    checker.handleError(typed, "$B");
    checker.handleWarning(at, "$C");
    ASSERT_EQ(document->errors.size(), 2u);
    EXPECT_EQ(document->errors[0].position, position_t(3, 5));
    EXPECT_EQ(document->errors[1].position, position_t(6, 9));
    EXPECT_EQ(messages(), (std::vector<std::string>{"$A (typechecking)", "$B (typechecking)"}));
    // Warnings go to a list of their own, and the count of errors above stays at two.
    ASSERT_EQ(document->warnings.size(), 1u);
    EXPECT_EQ(document->warnings[0].message, "$C");
    EXPECT_EQ(document->warnings[0].context, "(typechecking)");

    // A node the checker made itself has no source range; the report is kept.
    checker.handleError(expression_t::createConstant(1), "$D");
    ASSERT_EQ(document->errors.size(), 3u);
    EXPECT_TRUE(document->errors[2].position.isUnknown());
}

}  // namespace
}  // namespace QOVA::testing

namespace QOVA::testing {
namespace {

// Errors appear in the order they are found: construction first, then the
// walk (global declarations, templates in order); an error in one template
// does not stop the checks of the next.
TEST_F(CheckerFrame, ErrorsFollowConstructionThenWalkOrder)
{
    // The text has its own system line, so nothing is appended. The faulty before_update stands
    // after g in the text but is typed during construction, so its error comes first.
    read("chan c;\n"
         "int g = 1.5;\n"
         "before_update { c + 1 }\n"
         "process A() { int v = 2.5; state a0; init a0; }\n"
         "process B() { bool w = 2.5; state b0; init b0; }\n"
         "system A, B;\n",
         false);
    TypeChecker checker(*document);
    // The constructor has already reported $Type_error; this walk adds one $Invalid_initialiser
    // each for g, v in A and w in B.
    document->accept(checker);
    std::vector<std::string> found;
    for (const error_t& e : document->errors)
        found.push_back(e.message);
    EXPECT_EQ(found, (std::vector<std::string>{"$Type_error", "$Invalid_initialiser", "$Invalid_initialiser",
                                               "$Invalid_initialiser"}));
    ASSERT_EQ(document->errors.size(), 4u);
    // The comparison starts at index 1 because the first error lies further down in the text than
    // the second. From there on, the order of reports is also the order of the text.
    EXPECT_LT(document->errors[1].position.start, document->errors[2].position.start);
    EXPECT_LT(document->errors[2].position.start, document->errors[3].position.start);
    EXPECT_EQ(checker.currentTemplate, nullptr);
}

}  // namespace
}  // namespace QOVA::testing
