#pragma once
// A checker of the server's output, written apart from the writer: the start
// line "json", then replies {"res":string,"info":value} each with a line feed,
// or error objects {"#error":string} without one, and a final line feed.
// Strings are quoted with a backslash only before '"' and '\'; values are
// strings, objects, arrays, numbers, true, false, null and the bare words
// Infinity, -Infinity and NaN.

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz
{
class reply_grammar
{
public:
    explicit reply_grammar(std::string_view text): s(text) {}

    /** Empty when the whole output is well-formed, otherwise what is wrong and
     * where; counts the replies. */
    std::string check(std::size_t& replies)
    {
        replies = 0;
        if (s.substr(0, 5) != "json\n")
            return "no start line";
        i = 5;
        while (!(i + 1 == s.size() && s[i] == '\n')) {
            if (i >= s.size())
                return "output does not end with the final line feed";
            const std::size_t start = i;
            if (!reply())
                return "malformed reply at offset " + std::to_string(start);
            ++replies;
        }
        return {};
    }

private:
    bool literal(std::string_view word)
    {
        if (s.substr(i, word.size()) != word)
            return false;
        i += word.size();
        return true;
    }

    bool string()
    {
        if (!literal("\""))
            return false;
        while (i < s.size()) {
            const char c = s[i++];
            if (c == '"')
                return true;
            if (c == '\\') {
                if (i >= s.size() || (s[i] != '"' && s[i] != '\\'))
                    return false;
                ++i;
            }
        }
        return false;
    }

    bool digits()
    {
        const std::size_t start = i;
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
        const char c = s[i];
        if (c == '"')
            return string();
        if (c == '{' || c == '[') {
            const std::string_view close = c == '{' ? "}" : "]";
            ++i;
            if (literal(close))
                return true;
            do {
                if (c == '{' && !(string() && literal(":")))
                    return false;
                if (!value(depth + 1))
                    return false;
            } while (literal(","));
            return literal(close);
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
    std::size_t i = 0;
};
}  // namespace fuzz
