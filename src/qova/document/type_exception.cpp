/*
 * Builds the exceptions for errors about a name by joining a fixed text with that name. Each
 * function returns the exception by value instead of throwing it, so nothing is raised until the
 * caller does so. The name goes in unchanged and unchecked, and an empty one leaves just the fixed
 * text.
 */
#include "qova/document/type_exception.h"

namespace QOVA {

TypeException unknownIdentifierError(const std::string& name)
{
    return TypeException("$Unknown_identifier: " + name);
}

TypeException hasNoMemberError(const std::string& name)
{
    return TypeException("$has_no_member_named " + name);
}

TypeException isNotAStructError(const std::string& name)
{
    // The name leads here, so the key follows it and its blank: "s" gives "s $is_not_a_structure".
    return TypeException(name + " $is_not_a_structure");
}

TypeException duplicateDefinitionError(const std::string& name)
{
    return TypeException("$Duplicate_definition_of " + name);
}

TypeException invalidTypeError(const std::string& name)
{
    return TypeException("$Invalid_type " + name);
}

TypeException noSuchProcessError(const std::string& name)
{
    return TypeException("$No_such_process: " + name);
}

TypeException notATemplateError(const std::string& name)
{
    return TypeException("$Not_a_template: " + name);
}

TypeException isNotAProcessError(const std::string& name)
{
    return TypeException(name + " $is_not_a_process");
}

TypeException strategyNotDeclaredError(const std::string& name)
{
    return TypeException("$strategy_not_declared: " + name);
}

TypeException unknownDynamicTemplateError(const std::string& name)
{
    return TypeException("Unknown dynamic template " + name);
}

TypeException shadowsAVariableError(const std::string& name)
{
    return TypeException(name + " $shadows_a_variable");
}

}  // namespace QOVA
