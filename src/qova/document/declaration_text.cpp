// Variables, parameter lists and declaration sections written back as model
// text that reads back as the same declarations. (Function text sits with the
// statement text, statement_text.cpp.)

#include "qova/document/document.h"

#include <set>

namespace QOVA {

namespace {

/** An initialiser in model syntax: a list (of an array or a record) in
 * braces, each element an initialiser again, a record field with its name
 * when it was given one. */
void appendInitialiser(std::string& out, const expression_t& init)
{
    if (init.empty() || init.getKind() != LIST) {
        out += init.toString(false);
        return;
    }
    const type_t type = init.getType();
    const bool named = type.getKind() == RECORD;
    out += '{';
    for (uint32_t i = 0; i < init.getSize(); ++i) {
        if (i > 0)
            out += ", ";
        if (named && i < type.size() && !type.getLabel(i).empty())
            out += type.getLabel(i) + ": ";
        appendInitialiser(out, init.get(i));
    }
    out += '}';
}

/** True when the type names a type definition somewhere inside. */
bool usesTypeName(const type_t& type)
{
    if (type.empty())
        return false;
    if (type.getKind() == LABEL)
        return true;
    for (uint32_t i = 0; i < type.size(); ++i)
        if (usesTypeName(type[i]))
            return true;
    return false;
}

/** True when the expression names one of the symbols. */
bool refersTo(const expression_t& e, const std::set<symbol_t>& symbols)
{
    if (e.empty())
        return false;
    if (e.getKind() == IDENTIFIER && symbols.count(e.getSymbol()) != 0)
        return true;
    for (uint32_t i = 0; i < e.getSize(); ++i)
        if (refersTo(e.get(i), symbols))
            return true;
    return false;
}

/** True when a bound of the type (or of a type inside it) names one of the symbols. */
bool typeRefersTo(const type_t& type, const std::set<symbol_t>& symbols)
{
    if (type.empty())
        return false;
    if (refersTo(type.getExpression(), symbols))
        return true;
    for (uint32_t i = 0; i < type.size(); ++i)
        if (typeRefersTo(type[i], symbols))
            return true;
    return false;
}

/** The constants that must be written with the variables, after the type
 * definitions, rather than in the constants section ahead of them: those of
 * a defined type, and those whose type or initialiser uses such a constant. */
std::set<symbol_t> deferredConstants(const StableSequence<variable_t>& variables)
{
    std::set<symbol_t> deferred;
    for (const variable_t& v : variables) {
        const type_t type = v.uid.getType();
        if (type.getKind() == CONSTANT &&
            (usesTypeName(type) || typeRefersTo(type, deferred) || refersTo(v.init, deferred)))
            deferred.insert(v.uid);
    }
    return deferred;
}

bool inConstantsSection(const variable_t& v, const std::set<symbol_t>& deferred)
{
    return v.uid.getType().getKind() == CONSTANT && deferred.count(v.uid) == 0;
}

}  // namespace

std::string variable_t::toString() const
{
    // The declarator form puts the name before the array brackets, also when
    // the element type has brackets of its own ("int[0,5] x[3]").
    std::string result = uid.getType().toDeclarationString(uid.getName());
    if (!init.empty()) {
        result += " = ";
        appendInitialiser(result, init);
    }
    return result;
}

std::string instance_t::parametersToString() const
{
    std::string result;
    bool first = true;
    for (const symbol_t& p : parameters) {
        if (!first)
            result += ", ";
        first = false;
        result += p.getType().toDeclarationString(p.getName());
    }
    return result;
}

std::string declarations_t::constantsToString() const
{
    std::string result;
    const std::set<symbol_t> deferred = deferredConstants(variables);
    for (const variable_t& v : variables) {
        if (!inConstantsSection(v, deferred))
            continue;
        if (result.empty())
            result = "// constants\n";
        result += v.toString() + ";\n";
    }
    return result;
}

std::string declarations_t::typeDefinitionsToString() const
{
    std::string result;
    for (const symbol_t& s : frame) {
        const type_t type = s.getType();
        if (type.getKind() != TYPEDEF)
            continue;
        if (result.empty())
            result = "// type definitions\n";
        result += type.toDeclarationString() + ";\n";
    }
    return result;
}

std::string declarations_t::variablesToString() const
{
    std::string result;
    if (variables.empty())
        return result;
    result = "// variables\n";
    const std::set<symbol_t> deferred = deferredConstants(variables);
    for (const variable_t& v : variables)
        if (!inConstantsSection(v, deferred))
            result += v.toString() + ";\n";
    return result;
}

std::string declarations_t::functionsToString() const
{
    std::string result;
    if (functions.empty())
        return result;
    result = "// functions\n";
    for (const function_t& f : functions)
        result += f.toString() + "\n\n";
    return result;
}

std::string declarations_t::toString() const
{
    return constantsToString() + "\n" + typeDefinitionsToString() + "\n" + variablesToString() + "\n" +
           functionsToString();
}

}  // namespace QOVA
