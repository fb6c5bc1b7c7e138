/*
 * Pins the exact text that each factory builds and shows that its result can be caught through the
 * standard base class.
 */
#include "qova/document/type_exception.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace QOVA;

TEST(TypeExceptionTest, FactoriesWordTheirMessages)
{
    struct Case
    {
        std::function<TypeException(const std::string&)> factory;
        std::string name;
        std::string message;
    };
    // The empty name in one row shows that the blank ending the key is kept.
    const Case cases[] = {
        {unknownIdentifierError, "x", "$Unknown_identifier: x"},
        {hasNoMemberError, "f", "$has_no_member_named f"},
        {isNotAStructError, "s", "s $is_not_a_structure"},
        {duplicateDefinitionError, "x", "$Duplicate_definition_of x"},
        {invalidTypeError, "", "$Invalid_type "},
        {noSuchProcessError, "P", "$No_such_process: P"},
        {notATemplateError, "T", "$Not_a_template: T"},
        {isNotAProcessError, "p", "p $is_not_a_process"},
        {strategyNotDeclaredError, "st", "$strategy_not_declared: st"},
        {unknownDynamicTemplateError, "D", "Unknown dynamic template D"},
        {shadowsAVariableError, "v", "v $shadows_a_variable"},
    };
    // what() points into a temporary exception, so its text is copied within the same expression.
    for (const Case& c : cases)
        EXPECT_EQ(std::string(c.factory(c.name).what()), c.message);
}

TEST(TypeExceptionTest, IsCaughtAsLogicError)
{
    try {
        throw duplicateDefinitionError("y");
    } catch (const std::logic_error& e) {
        // Compares characters; EXPECT_EQ on two C strings would compare addresses.
        EXPECT_STREQ(e.what(), "$Duplicate_definition_of y");
    }
}

}  // namespace
