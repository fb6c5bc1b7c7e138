/*
 * Builds and prints the nodes of a formula tree. Constructors take over their operands by move and
 * assert that these are set, so the recursive walks call through the pointers without testing
 * them. Collecting atoms and printing both go left before right, and a compound node puts its own
 * parentheses around its text, which keeps nesting unambiguous without precedence rules.
 */
#include "mitl/mitl_expr.h"

#include "model/expr/variable.h"

#include <cassert>
#include <ostream>
#include <utility>

MitlBinary::MitlBinary(MitlPtr left, MitlPtr right): left(std::move(left)), right(std::move(right))
{
    // The parameters hide the members and have been moved from, so the test must go through
    // this->.
    assert(this->left && this->right && "MITL operands are never empty");
}

void MitlBinary::collectAtoms(std::vector<std::shared_ptr<Expression>>& atoms)
{
    // An atom that occurs twice in the tree is appended twice; nothing here removes duplicates.
    left->collectAtoms(atoms);
    right->collectAtoms(atoms);
}

bool MitlBinary::hasNext() const { return left->hasNext() || right->hasNext(); }

std::ostream& MitlConj::print(std::ostream& out) const
{
    out << '(';
    left->print(out) << "/\\";
    return right->print(out) << ')';
}

std::ostream& MitlDisj::print(std::ostream& out) const
{
    out << '(';
    left->print(out) << "\\/";
    return right->print(out) << ')';
}

MitlInterval::MitlInterval(MitlPtr left, MitlPtr right, double lower, double upper):
    MitlBinary(std::move(left), std::move(right)), lower(lower), upper(upper)
{}

std::ostream& MitlUntil::print(std::ostream& out) const
{
    out << '(';
    // Prints the relative bounds even when the node is anchored: lower 0 and upper 5 give U[0;5],
    // whatever start and end hold.
    left->print(out) << "U[" << lower << ';' << upper << ']';
    return right->print(out) << ')';
}

std::ostream& MitlRelease::print(std::ostream& out) const
{
    out << '(';
    left->print(out) << "R[" << lower << ';' << upper << ']';
    return right->print(out) << ')';
}

MitlNext::MitlNext(MitlPtr operand): operand(std::move(operand))
{
    assert(this->operand && "MITL operands are never empty");
}

std::ostream& MitlNext::print(std::ostream& out) const
{
    out << "(X";
    return operand->print(out) << ')';
}

MitlAtom::MitlAtom(std::shared_ptr<Expression> expression, QOVA::expression_t source):
    expression(std::move(expression)), source(std::move(source))
{
    assert(this->expression && "an MITL atom needs its state formula");
    // The base constructor has cleared both flags, so they are set here, as a snapshot of the
    // expression at this moment.
    trivial = this->expression->trivial;
    convex = this->expression->convex;
}

std::ostream& MitlAtom::print(std::ostream& out) const { return out << source.toString(); }

std::ostream& MitlTrue::print(std::ostream& out) const { return out << "(true)"; }

std::ostream& MitlFalse::print(std::ostream& out) const { return out << "(false)"; }

const std::shared_ptr<MitlExpr>& mitlTrue()
{
    // Built on the first call; the language makes that initialisation happen once even with
    // concurrent callers.
    static const std::shared_ptr<MitlExpr> node = std::make_shared<MitlTrue>();
    return node;
}

const std::shared_ptr<MitlExpr>& mitlFalse()
{
    static const std::shared_ptr<MitlExpr> node = std::make_shared<MitlFalse>();
    return node;
}

MitlQuantifier::MitlQuantifier(std::shared_ptr<Variable> variable, MitlPtr body, int32_t templateId):
    variable(std::move(variable)), body(std::move(body)), templateId(templateId)
{
    assert(this->variable && this->body && "a quantifier needs its variable and body");
}

void MitlQuantifier::addInstance(uint32_t value, MitlPtr formula)
{
    // Both lists grow together, which keeps instances[i] paired with values[i].
    instances.push_back(std::move(formula));
    values.push_back(value);
    expanded = true;
}

std::ostream& MitlQuantifier::printInstances(std::ostream& out, const char* name, const char* separator) const
{
    if (!expanded) {
        out << '(' << name << ' ' << variable->getName() << ':';
        return body->print(out) << ')';
    }
    out << '(';
    for (size_t i = 0; i < instances.size(); ++i) {
        // The separator goes before each instance but the first, so three instances a, b, c print
        // as (a\/b\/c) under exists.
        if (i > 0)
            out << separator;
        instances[i]->print(out);
    }
    return out << ')';
}

std::ostream& MitlExists::print(std::ostream& out) const
{
    // With no instances the shared printer would give "()"; a disjunction of nothing is false, in
    // agreement with isFalse().
    if (expanded && instances.empty())
        return out << "(false)";
    return printInstances(out, "exists", "\\/");
}

std::ostream& MitlForall::print(std::ostream& out) const
{
    // The dual case: a conjunction of nothing is true, in agreement with isTrue().
    if (expanded && instances.empty())
        return out << "(true)";
    return printInstances(out, "forall", "/\\");
}
