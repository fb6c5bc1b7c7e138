#pragma once
// Option strings: the description of every option, the parsing of a string in
// command-line syntax into a VerificationOptions record, the validation and
// mapping of the parsed values, and the XML option schema for the client's
// option dialog. Each of them reads the option table (option_table.h), which
// states every option once.

#include "verifier/verification_options.h"

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include <iosfwd>
#include <stdexcept>
#include <string>

/** A value that option validation refuses. */
class OptionsException : public std::logic_error
{
public:
    explicit OptionsException(const std::string& message): std::logic_error(message) {}

    /** "Invalid value <value> used for <what>". */
    static OptionsException invalidValue(const std::string& value, const std::string& what)
    {
        return OptionsException("Invalid value " + value + " used for " + what);
    }
};

/** The description "All" over the given record, one group after the other, each with
 * the table's options of that group: stored options and switches write straight into
 * the record when the parsed map is notified. */
boost::program_options::options_description describeAllOptions(VerificationOptions& options);

/** Clamps, validates and maps the parsed options into the record, row after row of
 * the option table (a stored double read as "nan" is refused first); throws
 * OptionsException at the first refused value. */
void applyOptions(const boost::program_options::variables_map& map, VerificationOptions& options);

/** Splits the option string, parses it against describeAllOptions, writes the
 * stored options and switches into the record and applies the rest. Throws
 * OptionsException for a refused string, with a message written here (the
 * options library's refusals included); the record may then hold part of the
 * string, so callers parse into a copy. */
void parseOptionString(VerificationOptions& options, const std::string& text);

/** Writes the XML option schema in the table's schema layout: D values from defaults,
 * V values from current. */
void writeOptionSchema(std::ostream& out, const VerificationOptions& defaults, const VerificationOptions& current);
