// Properties of the option table over every row: names that are unique, a default that a
// string can name and that gives the defaults back, the options that make the checker
// compile the model anew as the manual lists them, and a schema that lists each of its
// options once.

#include "server/option_table.h"

#include "server/engine_session.h"
#include "server/option_parser.h"

#include <boost/program_options/cmdline.hpp>
#include <boost/program_options/options_description.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace option_table_test
{
std::vector<const OptionRow*> options()
{
    std::vector<const OptionRow*> result;
    for (const OptionRow& row : optionTable())
        if (row.names != nullptr)
            result.push_back(&row);
    return result;
}

/** The record the string gives from the defaults, or nothing when it is refused. */
std::optional<VerificationOptions> parsed(const std::string& text)
{
    VerificationOptions o = default_options();
    try {
        parseOptionString(o, text);
    } catch (const OptionsException&) {
        return std::nullopt;
    }
    return o;
}

/** The markers that say an option was given, which naming any value sets. */
void forget_markers(VerificationOptions& o)
{
    const VerificationOptions& d = default_options();
    o.seedGiven = d.seedGiven;
    o.saveTraceGiven = d.saveTraceGiven;
    o.prefixGiven = d.prefixGiven;
    o.symbolicTrace = d.symbolicTrace;
}

TEST(OptionTable, NoTwoOptionsShareANameAndEveryRuleHasNone)
{
    std::set<std::string> longNames;
    std::set<char> letters;
    size_t rules = 0;
    for (const OptionRow& row : optionTable()) {
        if (row.names == nullptr) {
            ++rules;
            EXPECT_TRUE(row.apply) << "a rule that does nothing";
            EXPECT_EQ(row.reading, OptionReading::none);
            continue;
        }
        const std::string name = row.longName();
        SCOPED_TRACE(name);
        EXPECT_TRUE(longNames.insert(name).second) << "two options named " << name;
        if (row.shortName() != 0) {
            EXPECT_TRUE(letters.insert(row.shortName()).second) << "two options with the letter " << row.shortName();
        }
        EXPECT_NE(row.reading, OptionReading::none);
        EXPECT_STRNE(row.help, "");
        // An option stored, switched or recompiling has a field to store into or compare.
        if (row.reading == OptionReading::stored || row.reading == OptionReading::onSwitch ||
            row.recompile != OptionRecompile::never) {
            EXPECT_FALSE(std::holds_alternative<std::monostate>(row.field));
        }
        EXPECT_EQ(&optionNamed(name), &row);
    }
    EXPECT_EQ(rules, 2u);  // the reuse refusal and the reuse warning
    EXPECT_THROW(optionNamed("--no-such-option"), std::logic_error);
    // The parser's description holds exactly the table's options.
    VerificationOptions scratch;
    std::set<std::string> described;
    const boost::program_options::options_description all = describeAllOptions(scratch);
    for (const auto& d : all.options())
        described.insert(d->canonical_display_name(boost::program_options::command_line_style::allow_long));
    EXPECT_EQ(described, longNames);
}

// Every option with a value: the value it has in the defaults, written as the schema and a
// string write it, is accepted, gives the defaults back and makes nothing compile anew; by its
// long name and by its letter alike.
TEST(OptionTable, EveryDefaultNamedInAStringGivesTheDefaultsBack)
{
    const VerificationOptions& defaults = default_options();
    size_t named = 0;
    for (const OptionRow* row : options()) {
        if (!row->takesValue())
            continue;
        const std::string name = row->longName();
        SCOPED_TRACE(name);
        const std::string text = row->valueText(defaults);
        if (name == "--query-index") {
            // Its default -1 (every query) names no query: a string cannot give it.
            EXPECT_EQ(text, "-1");
            EXPECT_FALSE(parsed(name + " -1"));
            continue;
        }
        if (name == "--random-semantics") {
            EXPECT_EQ(text, "");  // read and not used: it has no field
            continue;
        }
        if (text.empty()) {
            // An empty text: a string cannot name it (the empty quoted pair is dropped).
            EXPECT_TRUE(std::holds_alternative<OptionFieldOf<std::string>>(row->field));
            continue;
        }
        std::vector<std::string> forms = {name + " " + text, name + "=" + text};
        if (row->shortName() != 0)
            forms.push_back(std::string("-") + row->shortName() + " " + text);
        for (const std::string& form : forms) {
            std::optional<VerificationOptions> o = parsed(form);
            ASSERT_TRUE(o) << form << " refused";
            forget_markers(*o);
            EXPECT_TRUE(*o == defaults) << form;
            EXPECT_FALSE(optionsRecompile(defaults, *o)) << form;
            EXPECT_EQ(row->valueText(*o), text) << form;
        }
        ++named;
    }
    EXPECT_GT(named, 50u);
}

// A value other than the default: the first of the option's schema choices, its range's ends
// and a few plain values that the option accepts and that changes its value.
std::optional<std::pair<std::string, VerificationOptions>> other_value(const OptionRow& row,
                                                                       const VerificationOptions& from,
                                                                       const std::string& more = "")
{
    const std::string name = row.longName();
    std::vector<std::string> candidates;
    if (!row.takesValue()) {
        candidates.push_back(name);
    } else {
        for (const OptionChoice& c : row.choices)
            candidates.push_back(name + " " + c.value);
        if (row.rangeMin != nullptr)
            candidates.insert(candidates.end(), {name + " " + row.rangeMin, name + " " + row.rangeMax});
        for (const char* plain : {"0", "1", "2", "0.25", "csv", "file.txt"})
            candidates.push_back(name + " " + plain);
    }
    for (const std::string& text : candidates) {
        VerificationOptions o = from;
        try {
            parseOptionString(o, text + more);
        } catch (const OptionsException&) {
            continue;
        }
        if (!(o == from))
            return std::make_pair(text, o);
    }
    return std::nullopt;
}

// A change of an option that the table marks as recompiling makes the session compile the
// model anew; a change of any other option does not (the randomized exploration's own
// options only while it is on).
TEST(OptionTable, AChangedOptionRecompilesExactlyWhenTheTableSaysSo)
{
    const VerificationOptions& defaults = default_options();
    VerificationOptions randomized = defaults;
    parseOptionString(randomized, "--exploration 1");
    for (const OptionRow* row : options()) {
        const std::string name = row->longName();
        SCOPED_TRACE(name);
        if (name == "--random-semantics" || name == "--smc-coverage" || name == "-W" || name == "-b")
            continue;  // accepted and not used, or (-b) naming the default order: nothing changes
        const auto changed = other_value(*row, defaults);
        ASSERT_TRUE(changed) << "no value found that changes the option";
        EXPECT_EQ(optionsRecompile(defaults, changed->second), row->recompile == OptionRecompile::always)
            << changed->first;
        if (name == "--exploration")
            continue;
        const auto underRandom = other_value(*row, randomized, " --exploration 1");
        ASSERT_TRUE(underRandom);
        EXPECT_EQ(optionsRecompile(randomized, underRandom->second), row->recompile != OptionRecompile::never)
            << underRandom->first;
    }
}

std::string manual_page(const std::string& name)
{
    // The test programs run with VELTRA_TEST_DATA naming tests/, beside docs/.
    std::filesystem::path docs = "docs";
    if (const char* data = std::getenv("VELTRA_TEST_DATA"))
        docs = std::filesystem::path(data) / ".." / "docs";
    std::ifstream in(docs / name);
    EXPECT_TRUE(in.good()) << (docs / name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> quoted_names(const std::string& text)
{
    std::set<std::string> names;
    const std::regex name("`(--[a-z0-9-]+)( 1)?`");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it)
        if (!(*it)[2].matched)
            names.insert((*it)[1]);
    return names;
}

// The manual lists the options that make the checker compile the model anew (docs/server-
// protocol.md, "setOptions"): the same as the table's, hidden flags aside.
TEST(OptionTable, TheManualListsTheRecompilingOptionsOfTheTable)
{
    const std::string page = manual_page("server-protocol.md");
    const std::string head = "one of the options that make the checker compile the model anew: ";
    const size_t start = page.find(head);
    ASSERT_NE(start, std::string::npos);
    const size_t randomizedAt = page.find("(with `--exploration 1` also ", start);
    ASSERT_NE(randomizedAt, std::string::npos);
    const size_t end = page.find(')', randomizedAt);
    const std::set<std::string> always = quoted_names(page.substr(start, randomizedAt - start));
    const std::set<std::string> randomized = quoted_names(page.substr(randomizedAt, end - randomizedAt));
    std::set<std::string> tableAlways, tableRandomized;
    for (const OptionRow* row : options()) {
        if (row->group == OptionGroup::hidden)
            continue;
        if (row->recompile == OptionRecompile::always)
            tableAlways.insert(row->longName());
        else if (row->recompile == OptionRecompile::randomized)
            tableRandomized.insert(row->longName());
    }
    EXPECT_EQ(always, tableAlways);
    EXPECT_EQ(randomized, tableRandomized);
}

// The manual's tables of options and their defaults (docs/*.md, rows "| `--name` | default |")
// give the defaults of the table: each number there is the option's value in the defaults,
// "on" and "off" a switch's or a boolean's.
TEST(OptionTable, TheManualStatesTheDefaultsOfTheTable)
{
    std::filesystem::path docs = "docs";
    if (const char* data = std::getenv("VELTRA_TEST_DATA"))
        docs = std::filesystem::path(data) / ".." / "docs";
    ASSERT_TRUE(std::filesystem::is_directory(docs)) << docs;
    const std::regex row(R"(^\| ((?:`--[a-z0-9-]+`(?:, )?)+) \| ([^|]+) \|)");
    const std::regex name("`(--[a-z0-9-]+)`");
    const std::regex number(R"(^-?[0-9]+(\.[0-9]+)?(e-?[0-9]+)?)");
    size_t checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(docs)) {
        if (entry.path().extension() != ".md")
            continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, row))
                continue;
            const std::string names = m[1], values = m[2];
            std::vector<std::string> options, defaults;
            for (auto it = std::sregex_iterator(names.begin(), names.end(), name); it != std::sregex_iterator(); ++it)
                options.push_back((*it)[1]);
            for (size_t at = 0; at <= values.size();) {
                const size_t comma = std::min(values.find(", ", at), values.size());
                defaults.push_back(values.substr(at, comma - at));
                at = comma + 2;
            }
            if (options.size() != defaults.size())
                continue;
            for (size_t i = 0; i < options.size(); ++i) {
                SCOPED_TRACE(entry.path().filename().string() + ": " + line);
                const OptionRow& row = optionNamed(options[i]);
                std::smatch value;
                std::string stated;
                if (std::regex_search(defaults[i], value, number))
                    stated = value[0];
                else if (defaults[i] == "on" || defaults[i] == "off")
                    stated = defaults[i] == "on" ? "1" : "0";
                else
                    continue;  // a default in words ("the time the server started")
                const std::string actual = row.takesValue() ? row.valueText(default_options())
                                                             : (default_options() == *parsed(row.longName()) ? "1" : "0");
                EXPECT_EQ(std::stod(stated), std::stod(actual)) << options[i];
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 15u);  // the scan found the tables (learning.md, random-runs.md)
}

TEST(OptionTable, TheSchemaListsEachOfItsOptionsOnceInTheFormTheTableGives)
{
    std::map<std::string, int> listed;
    for (const OptionSchemaSection& section : optionSchemaLayout())
        for (const char* name : section.options) {
            ++listed[name];
            EXPECT_NE(optionNamed(name).schema, SchemaForm::none) << name;
            // The top level lists choices only.
            if (section.name == nullptr) {
                EXPECT_EQ(optionNamed(name).schema, SchemaForm::choice) << name;
            }
        }
    for (const OptionRow* row : options()) {
        const int times = listed.count(row->longName()) ? listed[row->longName()] : 0;
        EXPECT_EQ(times, row->schema == SchemaForm::none ? 0 : 1) << row->longName();
        if (row->schema == SchemaForm::choice) {
            // The default is one of the choices.
            bool found = false;
            for (const OptionChoice& c : row->choices)
                found = found || row->valueText(default_options()) == c.value;
            EXPECT_TRUE(found) << row->longName();
        }
    }
}
}  // namespace option_table_test
