// Functions, variables, parameter lists and declaration sections written back
// as model text that reads back as the same declarations.

#include "qova/document/document.h"
#include "qova/document/statement.h"

namespace QOVA {

std::string variable_t::toString() const
{
    // The declarator form puts the name before the array brackets, also when
    // the element type has brackets of its own ("int[0,5] x[3]").
    std::string result = uid.getType().toDeclarationString(uid.getName());
    if (!init.empty())
        result += " = " + init.toString(false);
    return result;
}

std::string function_t::toString() const
{
    const type_t type = uid.getType();
    std::string result;
    if (type.size() > 0)
        result = type[0].toDeclarationString() + " ";
    result += uid.getName() + "(";
    bool first = true;
    for (uint32_t i = 1; i < type.size(); ++i) {
        const std::string& label = type.getLabel(i);
        if (label.empty())
            continue;
        if (!first)
            result += ", ";
        first = false;
        // An array parameter is written with its brackets after the name.
        result += type[i].toDeclarationString(label);
    }
    result += ")\n{\n";
    for (const variable_t& v : variables)
        result += "    " + v.toString() + ";\n";
    if (body)
        result += body->toString("\t");
    result += "}";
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
    for (const variable_t& v : variables) {
        if (v.uid.getType().getKind() != CONSTANT)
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
    for (const variable_t& v : variables)
        if (v.uid.getType().getKind() != CONSTANT)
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
