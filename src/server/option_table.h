#pragma once
// The options of an option string, one row each: the single statement of every option's
// names, how its value is read, the record field it writes, how it is applied, its help
// text, whether a change of it makes the checker compile the model anew, and its place and
// form in the option schema ("getOptionsInfo"). The description the string is parsed
// against, the application of the parsed values, the schema, the defaults and the session's
// choice to compile the model anew all read this table (option_parser.cpp,
// engine_session.cpp).
//
// An option's default is the value its field holds in the record that an option string
// naming nothing gives (`default_options()`): the record's own initial values
// (VerificationOptions, which the engines use without the server too), with every switch
// off. The table names the field; it does not repeat the value.
//
// The rows are in the order in which the parsed values are applied, which decides which
// refusal a string with several bad values gets; two rows without names are rules between
// options that hold at their place in that order.

#include "verifier/verification_options.h"

#include <boost/program_options/variables_map.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

/** The groups of the option description, in the order the description holds them. */
enum class OptionGroup : uint8_t
{
    general,
    randomized,
    smc,
    kolu,
    output,
    misc,
    hidden,
};

/** How the reader takes an option. */
enum class OptionReading : uint8_t
{
    none,      ///< a rule between options: nothing is read
    stored,    ///< a value the reader writes straight into the field
    read,      ///< a value of the read type, which the row's application looks at
    onSwitch,  ///< no value; the field is true when the option is given and false when not
    flag,      ///< no value and nothing stored; the application asks whether it was given
};

/** The type of a read value. */
enum class OptionReadType : uint8_t
{
    integer,  ///< 32-bit signed
    decimal,  ///< double
    text,
};

/** When a change of the option makes the checker compile the model anew. */
enum class OptionRecompile : uint8_t
{
    never,
    always,
    randomized,  ///< only while the exploration is randomized (--exploration 1)
};

/** The form of an option in the option schema. */
enum class SchemaForm : uint8_t
{
    none,  ///< not listed
    choice,
    integer,
    decimal,
};

/** The record field an option writes (or, for a flag, the one it decides). */
template <typename T>
using OptionFieldOf = T& (*)(VerificationOptions&);
using OptionField = std::variant<std::monostate, OptionFieldOf<bool>, OptionFieldOf<int8_t>, OptionFieldOf<uint8_t>,
                                 OptionFieldOf<int32_t>, OptionFieldOf<uint32_t>, OptionFieldOf<int64_t>,
                                 OptionFieldOf<uint64_t>, OptionFieldOf<double>, OptionFieldOf<std::string>>;

struct OptionChoice
{
    const char* value;
    const char* display;
};

struct OptionRow
{
    const char* names = nullptr;  ///< "long,s" as the options library takes them ("hashtable-size,H", ",W"); null for a rule
    std::string key;              ///< the name in the parsed map: the long name, else "-" and the letter
    OptionGroup group = OptionGroup::general;
    const char* help = "";
    OptionReading reading = OptionReading::none;
    OptionReadType readType = OptionReadType::integer;
    OptionField field;
    /** The option's value in a record as a string would name it, where the field does not
     * hold it as such (the diagnostic, the discrete representation, the output format). */
    std::string (*shownAs)(const VerificationOptions&) = nullptr;
    /** What applyOptions does with the parsed value, in table order; may refuse it. */
    std::function<void(const boost::program_options::variables_map&, VerificationOptions&)> apply;
    OptionRecompile recompile = OptionRecompile::never;
    SchemaForm schema = SchemaForm::none;
    const char* display = nullptr;
    std::vector<OptionChoice> choices;
    const char* rangeMin = nullptr;
    const char* rangeMax = nullptr;
    bool schemaDefaultIsCurrent = false;  ///< the schema shows the current value as the default too

    /** "--hashtable-size", or "-W" for an option with a short name only; "" for a rule. */
    std::string longName() const;
    /** The one-letter name, or 0. */
    char shortName() const;
    /** Whether a string gives the option a value (a switch or a flag takes none). */
    bool takesValue() const { return reading == OptionReading::stored || reading == OptionReading::read; }
    /** The option's value in the record as a string would name it; "" when it takes none or
     * has no field. Numbers as a default-formatted stream writes them, 8-bit fields signed. */
    std::string valueText(const VerificationOptions& record) const;
    /** Whether the option's field differs between the two records. */
    bool differs(const VerificationOptions& a, const VerificationOptions& b) const;
};

/** Every option, in the order their values are applied. */
const std::vector<OptionRow>& optionTable();

/** The option of that long name ("--alpha", "-b"); std::logic_error when there is none. */
const OptionRow& optionNamed(std::string_view longName);

/** A parameter set of the option schema and its options in the order listed. */
struct OptionSchemaSection
{
    const char* name;     ///< null: the choice options listed at the top level
    const char* display;  ///< the set's display key
    std::vector<const char*> options;
};

/** The option schema's layout: which options it lists, where and in which order. */
const std::vector<OptionSchemaSection>& optionSchemaLayout();

/** Whether going from `before` to `after` changes an option that makes the checker compile
 * the model anew. */
bool optionsRecompile(const VerificationOptions& before, const VerificationOptions& after);
