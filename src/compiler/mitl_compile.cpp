// CompilerVisitor::compileMitlFormula: the MITL formula of a query becomes a
// tree of MitlExpr nodes (mitl/mitl_expr.h). Interval bounds are evaluated
// now; atoms are compiled as constraints; a quantifier over the live instances
// of a dynamic template gets a new integer state variable ("EXISTS" or
// "FORALL", range -1 .. 2147483647, initially -1) that its body reads through
// the process-variable binding of the quantified name.

#include "compiler/compiler_visitor.h"

#include "base/errors.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "qova/document/kind.h"
#include "mitl/mitl_expr.h"

#include <memory>
#include <string>

std::shared_ptr<MitlExpr> CompilerVisitor::compileMitlFormula(const QOVA::expression_t& e)
{
    std::shared_ptr<MitlExpr> result;
    switch (e.getKind()) {
    case QOVA::MITL_RELEASE:
    case QOVA::MITL_UNTIL: {
        const double high = evaluate(e[2]);
        const double low = evaluate(e[1]);
        MitlPtr right = compileMitlFormula(e[3]);
        MitlPtr left = compileMitlFormula(e[0]);
        if (e.getKind() == QOVA::MITL_UNTIL)
            result = std::make_shared<MitlUntil>(std::move(left), std::move(right), low, high);
        else
            result = std::make_shared<MitlRelease>(std::move(left), std::move(right), low, high);
        break;
    }
    case QOVA::MITL_CONJ:
    case QOVA::MITL_DISJ: {
        MitlPtr right = compileMitlFormula(e[1]);
        MitlPtr left = compileMitlFormula(e[0]);
        if (e.getKind() == QOVA::MITL_CONJ)
            result = std::make_shared<MitlConj>(std::move(left), std::move(right));
        else
            result = std::make_shared<MitlDisj>(std::move(left), std::move(right));
        break;
    }
    case QOVA::MITL_NEXT: result = std::make_shared<MitlNext>(compileMitlFormula(e[0])); break;
    case QOVA::MITL_ATOM: result = std::make_shared<MitlAtom>(compileConstraint(e[0], nullptr), e[0]); break;
    case QOVA::MITL_EXISTS:
    case QOVA::MITL_FORALL: {
        const bool exists = e.getKind() == QOVA::MITL_EXISTS;
        QOVA::template_t* templ = dynamicTemplateOf(e[1], "temp should not be nullptr at this time");
        std::shared_ptr<Variable> variable = addProcessIndexVariable(exists ? "EXISTS" : "FORALL");
        const ProcessVariableScope scope(*this, e[0].getSymbol().getName(), variable.get(), templ);
        MitlPtr body = compileMitlFormula(e[2]);
        if (exists)
            result = std::make_shared<MitlExists>(variable, std::move(body), templ->dynindex);
        else
            result = std::make_shared<MitlForall>(variable, std::move(body), templ->dynindex);
        break;
    }
    default: throw Bug("Not an MITL formula");
    }
    result->position = e.getPosition();
    return result;
}
