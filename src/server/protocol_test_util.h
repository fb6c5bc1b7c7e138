#pragma once
// Test support shared by the deterministic protocol fuzz test and the
// coverage-guided command-loop target: the command loop run over an in-memory
// input, and a checker of the server's output written apart from the writer.

#include "server/commands.h"
#include "server/protocol_handler.h"

#include <cctype>
#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>

namespace server_testing
{
// ---- An independent checker of the reply grammar -------------------------------
// Strings: quoted, a backslash only before '"' or '\'; values: strings, objects,
// arrays, numbers, true, false, null and the bare words Infinity, -Infinity, NaN.
class reply_checker
{
public:
    explicit reply_checker(std::string_view text): s(text) {}

    // Answers an empty string when the whole output is well-formed, otherwise
    // what is wrong and where; counts the replies.
    std::string check(size_t& replies)
    {
        replies = 0;
        if (s.compare(0, 5, "json\n") != 0)
            return "no start line";
        i = 5;
        while (!(i + 1 == s.size() && s[i] == '\n')) {
            if (i >= s.size())
                return "output does not end with the final line feed";
            size_t start = i;
            if (!reply())
                return "malformed reply at offset " + std::to_string(start) + ": " +
                       printable(s.substr(start, 80));
            ++replies;
        }
        return "";
    }

private:
    static std::string printable(std::string_view text)
    {
        std::string p;
        for (unsigned char c : text)
            p += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
        return p;
    }

    bool literal(std::string_view word)
    {
        if (s.compare(i, word.size(), word) != 0)
            return false;
        i += word.size();
        return true;
    }

    bool string()
    {
        if (!literal("\""))
            return false;
        while (i < s.size()) {
            char c = s[i++];
            if (c == '"')
                return true;
            if (c == '\\') {
                // The replies escape '"' and '\\'; the plot records also escape
                // control characters (\n, \t, \r, \b, \f, \u00XX).
                if (i >= s.size())
                    return false;
                const char e = s[i++];
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k, ++i)
                        if (i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])))
                            return false;
                } else if (e != '"' && e != '\\' && e != 'n' && e != 't' && e != 'r' && e != 'b' && e != 'f') {
                    return false;
                }
            }
        }
        return false;
    }

    bool digits()
    {
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        return i > start;
    }

    bool number()
    {
        literal("-");
        if (literal("Infinity"))
            return true;
        if (!digits())
            return false;
        if (literal(".") && !digits())
            return false;
        if (literal("e") || literal("E")) {
            if (!literal("+"))
                literal("-");
            if (!digits())
                return false;
        }
        return true;
    }

    bool value(int depth)
    {
        if (depth > 64 || i >= s.size())
            return false;
        char c = s[i];
        if (c == '"')
            return string();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++i;
            if (literal(std::string_view(&close, 1)))
                return true;
            do {
                if (c == '{' && !(string() && literal(":")))
                    return false;
                if (!value(depth + 1))
                    return false;
            } while (literal(","));
            return literal(std::string_view(&close, 1));
        }
        if (literal("true") || literal("false") || literal("null") || literal("NaN"))
            return true;
        return number();
    }

    bool reply()
    {
        if (literal("{\"#error\":"))
            return string() && literal("}");
        return literal("{\"res\":") && string() && literal(",\"info\":") && value(0) && literal("}\n");
    }

    std::string_view s;
    size_t i = 0;
};

// Runs the command loop over the input. "quit" and "close" would end the test
// process; here they consume the rest of the input instead, which ends the loop
// as the real ones end the server.
inline std::string run_loop(const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    out.setf(std::ios::scientific, std::ios::floatfield);
    out.precision(18);
    protocol_handler handler(in, out);
    command_map map = get_command_map(&handler);
    auto end_of_input = [](message_reader& r, message_writer&) {
        json_reader& json = std::get<json_reader>(r);
        while (!json.at_eof())
            json.skip_object_rest();
    };
    map["quit"] = end_of_input;
    map["close"] = end_of_input;
    handler.set_command_map(std::move(map));
    handler.run();
    return out.str();
}
}  // namespace server_testing
