// Expression builder: the expressions particular to queries: probability
// tests, estimates and comparisons, expected values, simulations, strategy
// learning, loading and saving, scenarios and MITL formulas. The engines read
// these nodes' children by position, so the child order is fixed.

#include "qova/builders/expression_builder.h"

#include <boost/format.hpp>

namespace QOVA {

namespace {

/** The top count entries of the stack, deepest first, removed from it. */
std::vector<expression_t> takeTop(std::vector<expression_t>& stack, std::size_t count)
{
    std::vector<expression_t> taken(stack.end() - std::ptrdiff_t(count), stack.end());
    stack.resize(stack.size() - count);
    return taken;
}

}  // namespace

void ExpressionBuilder::exprProbaQualitative(int32_t pathType, int32_t comparison, double probability)
{
    requireExpressions(4);
    if (!(probability >= 0.0 && probability <= 1.0)) {
        // No probability lies outside [0, 1], whichever way it is compared: refused as
        // written, before "at most p" turns into "at least 1 - p" (which would make
        // <= 1.5 a test against -0.5 that no engine refuses).
        replaceByPlaceholder(4);
        throw TypeException(boost::str(boost::format(expression_builder_text::PROBABILITY_BOUND) % probability));
    }
    auto e = takeTop(expressionStack, 4);  // bound variable, bound, runs, formula
    expression_t formula = e[3];
    double bound = probability;
    kind_t kind;
    if (comparison == LE) {
        // At most p of always f is at least 1 - p of eventually not f, and conversely.
        formula = expression_t::createUnary(NOT, formula, position, type_t());
        bound = 1.0 - probability;
        kind = pathType == BOX ? PROBA_QUALITATIVE_DIAMOND : PROBA_QUALITATIVE_BOX;
    } else {
        kind = pathType == BOX ? PROBA_QUALITATIVE_BOX : PROBA_QUALITATIVE_DIAMOND;
    }
    pushExpression(expression_t::createNary(
        kind, {e[2], e[0], e[1], formula, expression_t::createDouble(position, bound)}, position, type_t()));
}

void ExpressionBuilder::exprProbaQuantitative(int32_t pathType)
{
    requireExpressions(5);
    auto e = takeTop(expressionStack, 5);  // bound variable, bound, runs, e1, e2
    const kind_t kind = pathType == BOX ? PROBA_QUANTITATIVE_BOX : PROBA_QUANTITATIVE_DIAMOND;
    pushExpression(expression_t::createNary(kind, {e[2], e[0], e[1], e[3], e[4]}, position, type_t()));
}

void ExpressionBuilder::exprProbaCompare(int32_t pathType1, int32_t pathType2)
{
    requireExpressions(8);
    if (expressionAt(5).getValue() != -1 || expressionAt(1).getValue() != -1) {
        // The operands make way for one placeholder, as for every failure.
        replaceByPlaceholder(8);
        throw TypeException("The number of runs is not supported in probability comparison");
    }
    auto e = takeTop(expressionStack, 8);
    pushExpression(expression_t::createNary(
        PROBA_COMPARE, {e[0], e[1], makeConstant(pathType1), e[3], e[4], e[5], makeConstant(pathType2), e[7]},
        position, type_t()));
}

void ExpressionBuilder::exprProbaExpected(const char* aggregate)
{
    requireExpressions(4);
    const std::string text(aggregate);
    int32_t code;
    if (text == "min") {
        code = 0;
    } else if (text == "max") {
        code = 1;
    } else {
        replaceByPlaceholder(4);
        throw TypeException("min or max expected");
    }
    auto e = takeTop(expressionStack, 4);  // bound variable, bound, runs, expression
    pushExpression(
        expression_t::createNary(PROBA_EXPECTED, {e[2], e[0], e[1], makeConstant(code), e[3]}, position, type_t()));
}

void ExpressionBuilder::exprSimulate(int32_t expressions, int32_t withPredicate, int32_t count)
{
    const std::size_t n = static_cast<std::size_t>(expressions < 0 ? 0 : expressions);
    const std::size_t total = n + 3 + (withPredicate != 0 ? 1 : 0);
    requireExpressions(total);
    auto e = takeTop(expressionStack, total);
    expression_t runs = e[2];
    if (runs.getKind() == CONSTANT && runs.getType().is(INT) && runs.getValue() < 0)
        runs = makeConstant(1);  // no written number of runs: one run
    std::vector<expression_t> children{runs, e[0], e[1]};
    for (std::size_t i = 0; i < n; ++i)
        children.push_back(e[3 + i]);
    if (withPredicate != 0) {
        children.push_back(e[3 + n]);
        children.push_back(makeConstant(count));
    }
    pushExpression(expression_t::createNary(withPredicate != 0 ? SIMULATE_WITH_PREDICATE : SIMULATE,
                                            std::move(children), position, type_t()));
}

void ExpressionBuilder::exprMinMaxExp(int32_t quantifier, int32_t variant, int32_t pathType)
{
    if (pathType != DIAMOND)
        report("$Wrong_path_quantifier");
    const std::size_t total = variant == 1 ? 6 : 5;
    requireExpressions(total);
    // bound variable, bound, features 1, features 2, goal on top; the price below them in form 1
    expression_t goal = expressionAt(0);
    expression_t features2 = expressionAt(1);
    expression_t features1 = expressionAt(2);
    expression_t bound = expressionAt(3);
    expression_t boundVariable = expressionAt(4);
    if (!features1.isTrue() && !features2.isTrue()) {
        features1.setType(type_t::createPrimitive(LIST, position));
        features2.setType(type_t::createPrimitive(LIST, position));
    }
    expression_t price;
    switch (variant) {
    case 0: price = makeConstant(1); break;
    case 1: price = expressionAt(5); break;
    case 2: price = goal; break;
    default: report("$Unknown_price_type"); break;
    }
    popExpressions(static_cast<uint32_t>(total));
    // Operand 4 tells the price forms apart: 1 for minPr/maxPr, whose price is the goal
    // itself (whether the run reached it), 0 for minE/maxE with a written or a constant price.
    const int32_t probabilityForm = variant == 2 ? 1 : 0;
    pushExpression(expression_t::createNary(static_cast<kind_t>(quantifier),
                                            {boundVariable, bound, goal, price, makeConstant(probabilityForm),
                                             features1, features2},
                                            position, type_t()));
}

void ExpressionBuilder::exprLoadStrategy()
{
    requireExpressions(3);
    auto e = takeTop(expressionStack, 3);  // features 1, features 2, path
    if (!e[0].isTrue() && !e[1].isTrue()) {
        e[0].setType(type_t::createPrimitive(LIST, position));
        e[1].setType(type_t::createPrimitive(LIST, position));
    }
    pushExpression(expression_t::createNary(LOAD_STRAT, {e[0], e[1], e[2]}, position, type_t()));
}

void ExpressionBuilder::exprSaveStrategy()
{
    expression_t& e = topExpression();
    e = expression_t::createUnary(SAVE_STRAT, e, position, type_t());
}

void ExpressionBuilder::exprScenario(const char* name)
{
    symbol_t symbol;
    resolve(std::string(name), symbol);  // an unknown chart gives an identifier without symbol
    pushExpression(
        expression_t::createUnary(SCENARIO, expression_t::createIdentifier(symbol, position_t()), position, type_t()));
}

void ExpressionBuilder::exprMitlFormula()
{
    expression_t& e = topExpression();
    e = expression_t::createUnary(MITL_FORMULA, liftToMitl(e), position, type_t());
}

void ExpressionBuilder::exprMitlNext()
{
    expression_t& e = topExpression();
    e = expression_t::createUnary(MITL_NEXT, liftToMitl(e), position, type_t());
}

void ExpressionBuilder::exprMitlAtom()
{
    expression_t& e = topExpression();
    if (!isMitlFormula(e))
        e = expression_t::createUnary(MITL_ATOM, e, position, type_t());
}

namespace {

expression_t mitlInterval(kind_t kind, const expression_t& left, int32_t lower, int32_t upper,
                          const expression_t& right, position_t position)
{
    return expression_t::createNary(kind,
                                    {ExpressionBuilder::liftToMitl(left), expression_t::createConstant(lower, position),
                                     expression_t::createConstant(upper, position),
                                     ExpressionBuilder::liftToMitl(right)},
                                    position, type_t());
}

}  // namespace

void ExpressionBuilder::exprMitlUntil(int32_t lower, int32_t upper)
{
    requireExpressions(2);
    expression_t right = popExpression();
    expression_t left = popExpression();
    pushExpression(mitlInterval(MITL_UNTIL, left, lower, upper, right, position));
}

void ExpressionBuilder::exprMitlRelease(int32_t lower, int32_t upper)
{
    requireExpressions(2);
    expression_t right = popExpression();
    expression_t left = popExpression();
    pushExpression(mitlInterval(MITL_RELEASE, left, lower, upper, right, position));
}

void ExpressionBuilder::exprMitlDiamond(int32_t lower, int32_t upper)
{
    expression_t& e = topExpression();
    e = mitlInterval(MITL_UNTIL, makeMitlAtom(makeConstant(1)), lower, upper, e, position);
}

void ExpressionBuilder::exprMitlBox(int32_t lower, int32_t upper)
{
    expression_t& e = topExpression();
    e = mitlInterval(MITL_RELEASE, makeMitlAtom(makeConstant(0)), lower, upper, e, position);
}

void ExpressionBuilder::exprMitlConj()
{
    requireExpressions(2);
    expression_t right = popExpression();
    expression_t left = popExpression();
    pushExpression(expression_t::createBinary(MITL_CONJ, left, right, position, type_t()));
}

void ExpressionBuilder::exprMitlDisj()
{
    requireExpressions(2);
    expression_t right = popExpression();
    expression_t left = popExpression();
    pushExpression(expression_t::createBinary(MITL_DISJ, left, right, position, type_t()));
}

expression_t ExpressionBuilder::makeLminLmaxExpression()
{
    symbol_t observer;
    resolve(document.observerName, observer);
    auto locationTest = [&](const char* name) {
        expression_t process = expression_t::createIdentifier(observer, position_t());
        const int32_t index = process.getType().findIndexOf(name);
        return expression_t::createDot(process, index, position, type_t::createPrimitive(BOOL, position_t()));
    };
    expression_t lmin = locationTest("lmin");
    expression_t lmax = locationTest("lmax");
    return expression_t::createBinary(SCENARIO_BOUNDS, lmin, lmax, position, type_t());
}

}  // namespace QOVA
