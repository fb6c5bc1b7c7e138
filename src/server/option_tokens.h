#pragma once
// The reading of an option string's tokens into the options they give, in one pass and in
// time linear in the length of the tokens.
//
// The syntax is the options library's default command-line syntax, with unregistered
// options allowed:
//   "--name" and "--name=value", where the name may be any unambiguous beginning of an
//     option's long name ("--alp" for "--alpha"); "--name=" is refused;
//   "-c", "-cvalue", and grouped switches ("-TMq": each letter that takes no value is a
//     switch of its own, the first one that does takes the rest of the token);
//   an option that needs a value and has none in its own token takes the next token, unless
//     that token is exactly another option's short name ("-r");
//   "--" ends the options: the tokens after it are words;
//   any other token is a word, and so is an option no description knows: both are ignored.
// The refusals are the library's own exceptions, with the context it gives them, so that
// they read as the library's reader would have made them.
//
// The library's reader takes each token off the front of a vector, which makes it quadratic
// in the number of tokens (tens of seconds for a few hundred kilobytes of options), and it
// keeps every option it read. This reader keeps the options that the options map will see
// and no more: words and unregistered options are dropped (the map ignores them), and after
// the first option given twice (which the map refuses) the rest of the string is only
// checked for the reader's own refusals, which come before the map's.

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>

#include <string>
#include <vector>

/** The words of an option string, split as the options library's split_unix splits them
 * (separators ' ' and '\t'; either quote character ('"', '\'') begins or ends a quoted part,
 * in which separators are kept; '\\' before 'n' gives a line feed, before a quote, a
 * separator or '\\' gives that character), without empty words, in one pass. A '\\' before
 * any other character or at the end throws the library's boost::escaped_list_error. */
std::vector<std::string> splitOptionString(const std::string& text);

/** The options the tokens give, for po::store. Throws the options library's exceptions
 * (po::error_with_option_name) for a refused token; std::logic_error when an option of the
 * description takes a varying number of values (none does: this reader does not read them). */
boost::program_options::parsed_options readOptionTokens(const std::vector<std::string>& tokens,
                                                        const boost::program_options::options_description& all);
