#include "server/option_tokens.h"

#include <boost/program_options/cmdline.hpp>
#include <boost/program_options/errors.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/token_functions.hpp>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace po = boost::program_options;

namespace
{
constexpr int long_style = po::command_line_style::allow_long;

/** "--name" or "--name=value" (at least one character after the dashes). */
bool longSyntax(std::string_view token) { return token.size() >= 3 && token[0] == '-' && token[1] == '-'; }

/** "-c..." with c not a dash. */
bool shortSyntax(std::string_view token) { return token.size() >= 2 && token[0] == '-' && token[1] != '-'; }

/** Looks names up in the description as the library's reader does: a name is an option's
 * long name or short name ("-c"), or else the beginning of the long name of a single option.
 * The sorted names answer without a pass over every option; what they cannot settle alone
 * (a name that several options answer to) goes to the description, which throws the
 * library's po::ambiguous_option for it. */
class NameIndex
{
public:
    explicit NameIndex(const po::options_description& all): all(all)
    {
        for (const auto& d : all.options()) {
            if (d->semantic()->min_tokens() != d->semantic()->max_tokens())
                throw std::logic_error("option '" + d->canonical_display_name(long_style) +
                                       "' takes a varying number of values, which the option reader does not read");
            const auto [names, count] = d->long_names();
            for (size_t n = 0; n < count; ++n) {
                // A name ending in '*' matches every name it begins: the sorted names cannot
                // tell those, so every look-up goes to the description.
                if (!names[n].empty() && names[n].back() == '*')
                    everything = true;
                if (!names[n].empty())
                    longNames.emplace_back(names[n], d.get());
            }
            std::string shortName = d->canonical_display_name(po::command_line_style::allow_dash_for_short);
            if (shortName.size() == 2 && shortName[0] == '-')
                shortNames.emplace_back(std::move(shortName), d.get());
        }
        std::sort(longNames.begin(), longNames.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    }

    /** The option the name stands for (`approximate`: also the option whose long name it
     * begins), or null; po::ambiguous_option when it stands for several. */
    const po::option_description* find(const std::string& name, bool approximate) const
    {
        if (everything)
            return all.find_nothrow(name, approximate, false, false);
        const po::option_description* whole = nullptr;
        const po::option_description* begun = nullptr;
        size_t wholeCount = 0, begunCount = 0;
        const std::string_view key = name;
        const auto first = std::lower_bound(longNames.begin(), longNames.end(), key,
                                            [](const Entry& e, std::string_view k) { return e.first < k; });
        for (auto at = first;
             at != longNames.end() && at->first.substr(0, key.size()) == key; ++at) {
            if (at->first.size() == key.size()) {
                whole = at->second;
                ++wholeCount;
            } else if (approximate) {
                begun = at->second;
                ++begunCount;
            }
        }
        for (const auto& [shortName, d] : shortNames) {
            if (shortName == name) {
                whole = d;
                ++wholeCount;
            }
        }
        if (wholeCount == 1)
            return whole;
        if (wholeCount == 0 && begunCount <= 1)
            return begun;
        return all.find_nothrow(name, approximate, false, false);
    }

private:
    using Entry = std::pair<std::string_view, const po::option_description*>;

    const po::options_description& all;
    std::vector<Entry> longNames;  ///< sorted; views of the description's own names
    std::vector<std::pair<std::string, const po::option_description*>> shortNames;
    bool everything = false;
};

class TokenReader
{
public:
    TokenReader(const std::vector<std::string>& tokens, const po::options_description& all):
        tokens(tokens), names(all), result(&all, long_style)
    {}

    po::parsed_options run()
    {
        while (next < tokens.size()) {
            const std::string& token = tokens[next];
            if (longSyntax(token)) {
                readLong(token);
            } else if (shortSyntax(token)) {
                readShort(token);
            } else if (token == "--") {
                // The rest are words.
                break;
            } else {
                ++next;  // a word
            }
        }
        return std::move(result);
    }

private:
    void readLong(const std::string& token)
    {
        po::option opt;
        const size_t equals = token.find('=');
        if (equals != std::string::npos) {
            opt.string_key = token.substr(2, equals - 2);
            if (equals + 1 == token.size())
                throw po::invalid_command_line_syntax(po::invalid_command_line_syntax::empty_adjacent_parameter,
                                                      opt.string_key, opt.string_key, long_style);
            opt.value.push_back(token.substr(equals + 1));
        } else {
            opt.string_key = token.substr(2);
        }
        opt.original_tokens.push_back(token);
        ++next;
        finish(opt, true);
    }

    void readShort(const std::string& token)
    {
        std::string name = token.substr(0, 2);
        size_t rest = 2;  // where the letters after the name begin
        for (;;) {
            const po::option_description* d = nullptr;
            try {
                d = names.find(name, false);
            } catch (po::error_with_option_name& e) {
                e.set_original_token(name);
                throw;
            }
            if (d != nullptr && d->semantic()->max_tokens() == 0 && rest < token.size()) {
                // A switch, and the letters after it are further options.
                po::option opt;
                opt.string_key = name;
                finish(opt, false);
                name.assign({'-', token[rest]});
                ++rest;
                continue;
            }
            po::option opt;
            opt.string_key = name;
            opt.original_tokens.push_back(token);
            if (rest < token.size())
                opt.value.push_back(token.substr(rest));
            ++next;
            finish(opt, true);
            return;
        }
    }

    /** Whether the token reads as an option (a value that looks like one is taken only
     * when no option has that name); "--name=" is refused as where it stands alone. */
    bool readsAsOption(const std::string& token)
    {
        if (longSyntax(token)) {
            const size_t equals = token.find('=');
            if (equals != std::string::npos && equals + 1 == token.size()) {
                const std::string name = token.substr(2, equals - 2);
                throw po::invalid_command_line_syntax(po::invalid_command_line_syntax::empty_adjacent_parameter, name,
                                                      name, long_style);
            }
            return true;
        }
        return shortSyntax(token);
    }

    /** Resolves the option's name, takes the values it needs from the next tokens (when
     * `takesNext`), and keeps it when the options map will see it. */
    void finish(po::option& opt, bool takesNext)
    {
        if (opt.string_key.empty())
            return;  // "--=value": a word
        std::string exceptionToken = opt.original_tokens.empty() ? opt.string_key : opt.original_tokens.front();
        try {
            const po::option_description* d = names.find(opt.string_key, true);
            if (d == nullptr)
                return;  // unregistered
            opt.string_key = d->key(opt.string_key);
            unsigned needed = d->semantic()->min_tokens();
            const unsigned most = d->semantic()->max_tokens();
            const size_t present = opt.value.size() + (takesNext ? tokens.size() - next : 0);
            if (present < needed)
                throw po::invalid_command_line_syntax(po::invalid_command_line_syntax::missing_parameter);
            if (!opt.value.empty() && most == 0)
                throw po::invalid_command_line_syntax(po::invalid_command_line_syntax::extra_parameter);
            needed = opt.value.size() <= needed ? needed - static_cast<unsigned>(opt.value.size()) : 0;
            for (; takesNext && next < tokens.size() && needed > 0; --needed) {
                const std::string& value = tokens[next];
                if (readsAsOption(value)) {
                    exceptionToken = value;
                    if (names.find(value, true) != nullptr)
                        throw po::invalid_command_line_syntax(po::invalid_command_line_syntax::missing_parameter);
                }
                // The library also lists the value among the original tokens, where only the
                // first one (the option's own) ever reaches a message: a long value is not
                // copied for nothing.
                opt.value.push_back(value);
                ++next;
            }
        } catch (po::error_with_option_name& e) {
            e.add_context(opt.string_key, exceptionToken, long_style);
            throw;
        }
        keep(std::move(opt));
    }

    /** Keeps options up to the first one given twice: the options map refuses that one
     * (unless an earlier one fails first), and the ones after it never reach it. */
    void keep(po::option&& opt)
    {
        if (givenTwice)
            return;
        givenTwice = !given.insert(opt.string_key).second;
        result.options.push_back(std::move(opt));
    }

    const std::vector<std::string>& tokens;
    size_t next = 0;
    NameIndex names;
    po::parsed_options result;
    std::unordered_set<std::string> given;
    bool givenTwice = false;
};
}  // namespace

std::vector<std::string> splitOptionString(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    auto separator = [](char c) { return c == ' ' || c == '\t'; };
    auto quote = [](char c) { return c == '"' || c == '\''; };
    for (size_t i = 0; i < text.size();) {
        // A run of plain characters goes into the word at once.
        size_t end = i;
        while (end < text.size() && text[end] != '\\' && !quote(text[end]) && (quoted || !separator(text[end])))
            ++end;
        word.append(text, i, end - i);
        if (end == text.size())
            break;
        i = end;
        const char c = text[i++];
        if (c == '\\') {
            if (i == text.size())
                throw boost::escaped_list_error("cannot end with escape");
            const char e = text[i++];
            if (e == 'n')
                word += '\n';
            else if (quote(e) || separator(e) || e == '\\')
                word += e;
            else
                throw boost::escaped_list_error("unknown escape sequence");
        } else if (quote(c)) {
            quoted = !quoted;
        } else if (!word.empty()) {  // a separator outside quotes
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

po::parsed_options readOptionTokens(const std::vector<std::string>& tokens, const po::options_description& all)
{
    return TokenReader(tokens, all).run();
}
