#include "server/option_parser.h"

#include "server/option_table.h"
#include "server/option_tokens.h"

#include <boost/make_shared.hpp>
#include <boost/program_options/errors.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace po = boost::program_options;

namespace
{
// A value that an option's type refuses, with the refused text kept as given.
// The options library writes its messages by substituting the option name and
// the value into a template until no placeholder is left, so a value that holds
// a placeholder itself ("%value%") would never end that loop. Its messages are
// therefore written here from their parts (library_message below); this error
// carries the value, which the library keeps out of reach.
class refused_value : public po::validation_error
{
public:
    refused_value(kind_t kind, std::string text): po::validation_error(kind), value(std::move(text)) {}
    ~refused_value() noexcept override = default;

    std::string value;
};

// A typed option value whose refusals carry the refused text. The parse of the
// library's own types (integers, doubles, booleans) and of unsigned_value below
// runs unchanged; only its refusal is replaced.
template <typename T>
class checked_value : public po::typed_value<T>
{
public:
    explicit checked_value(T* store): po::typed_value<T>(store) {}

    void xparse(boost::any& out, const std::vector<std::string>& tokens) const override
    {
        try {
            po::typed_value<T>::xparse(out, tokens);
        } catch (const refused_value&) {
            throw;
        } catch (const po::validation_error& e) {
            if (tokens.size() != 1 || (e.kind() != po::validation_error::invalid_option_value &&
                                       e.kind() != po::validation_error::invalid_bool_value))
                throw;
            throw refused_value(e.kind(), tokens.front());
        }
    }
};

// The typed value of an option, stored into *store when the map is notified.
template <typename T>
checked_value<T>* typed(T* store = nullptr)
{
    return new checked_value<T>(store);
}

// The value of an unsigned option. The options library would read "-1" into an
// unsigned type as its wrap-around (4294967295, and "-4294967270" as 26), so these
// values are read here: decimal digits with an optional plus sign, within the range
// of the field.
template <typename T>
struct unsigned_value
{
    T value;
};

// Found by argument-dependent lookup from the options library.
template <typename T>
void validate(boost::any& out, const std::vector<std::string>& values, unsigned_value<T>*, int)
{
    po::validators::check_first_occurrence(out);
    const std::string& text = po::validators::get_single_string(values);
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    T value{};
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw refused_value(po::validation_error::invalid_option_value, text);
    out = unsigned_value<T>{value};
}

// An unsigned option stored into the field when the parsed map is notified.
template <typename T>
po::typed_value<unsigned_value<T>>* unsigned_option(T& field)
{
    return typed<unsigned_value<T>>()->notifier([&field](const unsigned_value<T>& v) { field = v.value; });
}
}  // namespace

namespace
{
// The library's value semantic of a row, over the record being filled.
const po::value_semantic* semantic_of(const OptionRow& row, VerificationOptions& o)
{
    switch (row.reading) {
    case OptionReading::stored: {
        const po::value_semantic* semantic = nullptr;
        std::visit(
            [&](auto access) {
                if constexpr (!std::is_same_v<decltype(access), std::monostate>) {
                    auto& field = access(o);
                    using T = std::decay_t<decltype(field)>;
                    if constexpr (std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
                        semantic = unsigned_option(field);
                    else
                        semantic = typed<T>(&field);
                }
            },
            row.field);
        if (semantic == nullptr)
            throw std::logic_error("option " + row.longName() + " is stored without a field");
        return semantic;
    }
    case OptionReading::read:
        switch (row.readType) {
        case OptionReadType::integer: return typed<int32_t>();
        case OptionReadType::decimal: return typed<double>();
        case OptionReadType::text: return typed<std::string>();
        }
        break;
    case OptionReading::onSwitch: return po::bool_switch(&std::get<OptionFieldOf<bool>>(row.field)(o));
    case OptionReading::flag: return new po::untyped_value(true);
    case OptionReading::none: break;
    }
    throw std::logic_error("option " + row.longName() + " has no way to be read");
}
}  // namespace

po::options_description describeAllOptions(VerificationOptions& o)
{
    const std::pair<OptionGroup, const char*> groups[] = {
        {OptionGroup::general, "General"}, {OptionGroup::randomized, "Randomized Options"},
        {OptionGroup::smc, "SMC"},         {OptionGroup::kolu, "KoLu"},
        {OptionGroup::output, "Output"},   {OptionGroup::misc, "Miscellaneous"},
        {OptionGroup::hidden, "Hidden"},
    };
    po::options_description all("All");
    for (const auto& [group, caption] : groups) {
        po::options_description part(caption);
        for (const OptionRow& row : optionTable())
            if (row.names != nullptr && row.group == group)
                part.add(boost::make_shared<po::option_description>(row.names, semantic_of(row, o), row.help));
        all.add(part);
    }
    return all;
}

void applyOptions(const po::variables_map& map, VerificationOptions& o)
{
    // The library reads "nan" into a double; no option means anything by it, and it would
    // pass every clamp unchanged, so a stored one is refused before anything is applied.
    for (const OptionRow& row : optionTable())
        if (row.reading == OptionReading::stored && std::holds_alternative<OptionFieldOf<double>>(row.field) &&
            std::isnan(std::get<OptionFieldOf<double>>(row.field)(o)))
            throw OptionsException::invalidValue("nan", row.longName());
    for (const OptionRow& row : optionTable())
        if (row.apply)
            row.apply(map, o);
}

namespace
{
std::string option_message(const std::string& name, const char* rest) { return "option '" + name + "' " + rest; }

std::string syntax_message(po::invalid_syntax::kind_t kind, const std::string& name)
{
    switch (kind) {
    case po::invalid_syntax::long_not_allowed: return "the unabbreviated option '" + name + "' is not valid";
    case po::invalid_syntax::long_adjacent_not_allowed:
        return "the unabbreviated option '" + name + "' does not take any arguments";
    case po::invalid_syntax::short_adjacent_not_allowed:
        return "the abbreviated option '" + name + "' does not take any arguments";
    case po::invalid_syntax::empty_adjacent_parameter:
        return "the argument for option '" + name + "' should follow immediately after the equal sign";
    case po::invalid_syntax::missing_parameter: return "the required argument for option '" + name + "' is missing";
    case po::invalid_syntax::extra_parameter: return option_message(name, "does not take any arguments");
    default: return option_message(name, "has a malformed value");
    }
}

std::string validation_message(const po::validation_error& e, const std::string& name)
{
    const auto* refused = dynamic_cast<const refused_value*>(&e);
    const std::string argument = refused ? "the argument ('" + refused->value + "')" : "the argument";
    switch (e.kind()) {
    case po::validation_error::multiple_values_not_allowed: return option_message(name, "only takes a single argument");
    case po::validation_error::at_least_one_value_required:
        return option_message(name, "requires at least one argument");
    case po::validation_error::invalid_bool_value:
        return argument + " for option '" + name +
               "' is invalid. Valid choices are 'on|off', 'yes|no', '1|0' and 'true|false'";
    case po::validation_error::invalid_option_value: return argument + " for option '" + name + "' is invalid";
    default: return option_message(name, "is not valid");
    }
}

// The message of an error of the options library, written from its parts: the
// option's name as the library resolved it, the kind of error and, for a refused
// value, the value once and verbatim. The library's own text (what()) is never
// built, so no client text is substituted into anything.
std::string library_message(const po::error_with_option_name& e)
{
    const std::string name = e.get_option_name();
    if (const auto* v = dynamic_cast<const po::validation_error*>(&e))
        return validation_message(*v, name);
    if (const auto* s = dynamic_cast<const po::invalid_syntax*>(&e))
        return syntax_message(s->kind(), name);
    if (dynamic_cast<const po::multiple_occurrences*>(&e))
        return option_message(name, "cannot be specified more than once");
    if (dynamic_cast<const po::multiple_values*>(&e))
        return option_message(name, "only takes a single argument");
    if (const auto* a = dynamic_cast<const po::ambiguous_option*>(&e)) {
        std::vector<std::string> names = a->alternatives();
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::string text = option_message(name, "is ambiguous");
        for (size_t i = 0; i < names.size(); ++i)
            text += (i == 0 ? " and matches '--" : (i + 1 == names.size() ? "' and '--" : "', '--")) + names[i];
        return names.empty() ? text : text + "'";
    }
    if (dynamic_cast<const po::unknown_option*>(&e))
        return "unrecognised option '" + name + "'";
    return option_message(name, "is not valid");
}
}  // namespace

void parseOptionString(VerificationOptions& options, const std::string& text)
{
    // Split and read in one pass each: the library's own reader is quadratic in the number
    // of tokens, and its splitting several times slower.
    const std::vector<std::string> tokens = splitOptionString(text);
    po::options_description all = describeAllOptions(options);
    po::variables_map map;
    try {
        po::store(readOptionTokens(tokens, all), map);
        po::notify(map);
    } catch (const po::error_with_option_name& e) {
        throw OptionsException(library_message(e));
    }
    applyOptions(map, options);
}

namespace
{
// One option of the schema: a choice at the top level is an option element, one inside a
// parameter set a parameter element.
void write_schema_option(std::ostream& out, const OptionRow& row, bool inSet, const VerificationOptions& D,
                         const VerificationOptions& V)
{
    const std::string name = row.longName();
    const std::string d = row.valueText(row.schemaDefaultIsCurrent ? V : D);
    const std::string v = row.valueText(V);
    switch (row.schema) {
    case SchemaForm::choice: {
        const char* element = inSet ? "parameter" : "option";
        out << "<" << element << " name='" << name << "' type='choice' default='" << d << "' value='" << v
            << "' display='" << row.display << "'>";
        for (const OptionChoice& c : row.choices)
            out << "<choice name='" << c.value << "' display='" << c.display << "'/>";
        out << "</" << element << ">";
        return;
    }
    case SchemaForm::integer:
    case SchemaForm::decimal:
        out << "<parameter name='" << name << "' display='" << row.display << "' type='"
            << (row.schema == SchemaForm::integer ? "integer" : "decimal") << "' rangemin='" << row.rangeMin
            << "' rangemax='" << row.rangeMax << "' default='" << d << "' value='" << v << "'"
            << (row.schema == SchemaForm::decimal ? " fracmin='1' fracmax='9'" : "") << "/>";
        return;
    case SchemaForm::none: break;
    }
    throw std::logic_error("option " + name + " has no form in the option schema");
}
}  // namespace

void writeOptionSchema(std::ostream& out, const VerificationOptions& D, const VerificationOptions& V)
{
    // Numbers in the default stream format (doubles with six significant digits); the
    // caller's stream settings play no part.
    std::ostringstream s;
    s << "<?xml version='1.0' encoding='UTF-8'?><server>";
    for (const OptionSchemaSection& section : optionSchemaLayout()) {
        if (section.name != nullptr)
            s << "<option name='" << section.name << "' type='parameterset' display='" << section.display << "'>";
        for (const char* name : section.options)
            write_schema_option(s, optionNamed(name), section.name != nullptr, D, V);
        if (section.name != nullptr)
            s << "</option>";
    }
    s << "</server>";
    out << s.str();
}
