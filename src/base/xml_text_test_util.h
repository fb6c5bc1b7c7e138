#pragma once
// Tests that write model XML by hand: declarations, labels and system lines are
// element text, so their markup characters must be escaped before they are put
// in. Header-only, so that the end-to-end tests (which link no library of the
// project) can use it as well as the unit tests.

#include <string>

namespace base_testing {

/** The text with the XML markup characters (<, > and &) escaped. */
inline std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

} // namespace base_testing
