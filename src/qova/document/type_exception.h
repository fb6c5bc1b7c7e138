#pragma once
// The model library's exception for errors in the user's model, and the
// factories of the messages that several places raise about names, so that
// each message has one wording wherever it is raised.

#include <stdexcept>
#include <string>

namespace QOVA {

/** An error in the user's model; the message is as a rule a "$"-key text. */
class TypeException : public std::logic_error
{
public:
    explicit TypeException(const std::string& message): std::logic_error(message) {}
    explicit TypeException(const char* message): std::logic_error(message) {}
};

/** "$Unknown_identifier: " name */
TypeException unknownIdentifierError(const std::string& name);
/** "$has_no_member_named " name */
TypeException hasNoMemberError(const std::string& name);
/** name " $is_not_a_structure" */
TypeException isNotAStructError(const std::string& name);
/** "$Duplicate_definition_of " name */
TypeException duplicateDefinitionError(const std::string& name);
/** "$Invalid_type " name */
TypeException invalidTypeError(const std::string& name);
/** "$No_such_process: " name */
TypeException noSuchProcessError(const std::string& name);
/** "$Not_a_template: " name */
TypeException notATemplateError(const std::string& name);
/** name " $is_not_a_process" */
TypeException isNotAProcessError(const std::string& name);
/** "$strategy_not_declared: " name */
TypeException strategyNotDeclaredError(const std::string& name);
/** "Unknown dynamic template " name (the one message here without a key) */
TypeException unknownDynamicTemplateError(const std::string& name);
/** name " $shadows_a_variable"; reported as a warning */
TypeException shadowsAVariableError(const std::string& name);

}  // namespace QOVA
