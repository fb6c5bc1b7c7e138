#pragma once
// Failures of the XML model reader. The reader turns every one of them into a
// document error at the element (or the place in the XML text) where it
// arose; the classes exist so that the reader's steps can leave an element
// by an exception and so that callers can tell the failures apart.

#include <stdexcept>
#include <string>

namespace QOVA {

/** The XML text ended, or libxml2 could not read it any further. */
class XMLReaderError : public std::runtime_error
{
public:
    explicit XMLReaderError(const std::string& message): std::runtime_error(message) {}
    ~XMLReaderError() override = default;
};

/** The document's structure is not usable: "Invalid nesting", "Missing
 * reference", "Missing LSC location". */
class XMLDocError : public std::logic_error
{
public:
    explicit XMLDocError(const std::string& message): std::logic_error(message) {}
    ~XMLDocError() override = default;
};

/** An element path could not be printed: "XPath is corrupted". */
class xpath_corrupt_error : public std::logic_error
{
public:
    explicit xpath_corrupt_error(const std::string& message): std::logic_error(message) {}
    ~xpath_corrupt_error() override = default;
};

/** A name text with more than one identifier: "Invalid identifier". */
class invalid_id_error : public std::logic_error
{
public:
    explicit invalid_id_error(const std::string& message): std::logic_error(message) {}
    ~invalid_id_error() override = default;
};

/** A name text that does not start with an identifier: "Identifier expected". */
class id_expected_error : public std::logic_error
{
public:
    explicit id_expected_error(const std::string& message): std::logic_error(message) {}
    ~id_expected_error() override = default;
};

/** Texts of the reader that tests and other parts compare against. */
namespace xml_reader_text {
inline constexpr const char* UNEXPECTED_END = "Unexpected end";
inline constexpr const char* INVALID_NESTING = "Invalid nesting";
inline constexpr const char* MISSING_REFERENCE = "Missing reference";
inline constexpr const char* MISSING_LSC_LOCATION = "Missing LSC location";
inline constexpr const char* INVALID_LSC_LOCATION = "Invalid LSC location";
inline constexpr const char* XPATH_CORRUPTED = "XPath is corrupted";
inline constexpr const char* INVALID_IDENTIFIER = "Invalid identifier";
inline constexpr const char* IDENTIFIER_EXPECTED = "Identifier expected";
inline constexpr const char* MALFORMED_XML = "Malformed XML: ";
inline constexpr const char* UNEXPECTED_ELEMENT = "Unexpected element ignored: ";
inline constexpr const char* DUPLICATE_LABEL = "Duplicate label ignored: ";
inline constexpr const char* MISSING_ROOT = "$Missing_nta_or_project_tag";
inline constexpr const char* MISSING_SYSTEM = "$Missing_system_tag";
inline constexpr const char* SYSTEM_WITHOUT_TEXT = "$syntax_error: $unexpected $end";
inline constexpr const char* KEYWORD_AS_NAME = "$Keywords_are_not_allowed_here";
inline constexpr const char* NON_UNIQUE_ID = "$Non-unique_id_attribute_value: ";
inline constexpr const char* MISSING_INITIAL_LOCATION = "$Missing_initial_location";
inline constexpr const char* LOCATION_WITHOUT_ID = "Every location must have a unique id attribute value";
inline constexpr const char* BRANCHPOINT_WITHOUT_ID = "Branchpoint must have a unique \"id\" attribute";
inline constexpr const char* LABEL_WITHOUT_KIND = "A label must have a \"kind\" attribute";
inline constexpr const char* MISSING_SOURCE = "Missing source element";
inline constexpr const char* MISSING_TARGET = "Missing target element";
inline constexpr const char* INSTANCE_WITHOUT_ID = "Instance tag must have a unique \"id\" attribute";
inline constexpr const char* INSTANCE_NAME_REQUIRED = "$Instance_name_is_required";
inline constexpr const char* MISSING_ANCHOR = "Missing anchor element";
inline constexpr const char* MISSING_TEMPERATURE = "Missing temperature";
inline constexpr const char* EXISTENTIAL_PRECHART = "$Existential_charts_must_not_have_prechart";
inline constexpr const char* MESSAGE_LABEL_REQUIRED = "$Message_label_is_required";
inline constexpr const char* CONDITION_LABEL_REQUIRED = "$Condition_label_is_required";
inline constexpr const char* UPDATE_LABEL_REQUIRED = "$Update_label_is_required";
}  // namespace xml_reader_text

}  // namespace QOVA
