#pragma once
// Readable names for the cases of parameterised tests. A case without a name
// of its own is listed by Google Test (and by ctest) with its index and the
// raw bytes of its parameter; this names it after a text that the case holds
// (its query, declaration or description). Test names take letters, digits
// and '_' only, so operators are spelled as words ("x <= 10" gives
// "x_le_10"), everything else becomes a separator, and the case index closes
// the name so that two cases with the same words stay apart.
//
//   INSTANTIATE_TEST_SUITE_P(Golden, Grammar, ::testing::ValuesIn(cases),
//                            [](const auto& info) { return base::testParamName(info.param.text, info.index); });

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline std::string testParamName(std::string_view text, std::size_t index)
{
    constexpr std::size_t longest = 48;  ///< words kept before the index
    struct Spelling
    {
        std::string_view symbol;
        std::string_view word;
    };
    // The longest symbol that matches is spelled: "<=" is not "<" and "=".
    static constexpr Spelling spellings[] = {
        {"<=", "le"}, {">=", "ge"}, {"==", "eq"}, {"!=", "ne"}, {"&&", "and"}, {"||", "or"}, {"->", "to"},
        {"-->", "leadsto"}, {"<>", "F"}, {"[]", "G"}, {"<", "lt"}, {">", "gt"}, {"=", "is"}, {"!", "not"},
        {"+", "plus"}, {"-", "minus"}, {"*", "times"}, {"/", "div"}, {"%", "mod"}, {"&", "amp"}, {"|", "bar"},
        {"?", "if"}, {"^", "xor"}, {"~", "inv"}};
    std::string name;
    auto separate = [&name] {
        if (!name.empty() && name.back() != '_') name += '_';
    };
    for (std::size_t i = 0; i < text.size() && name.size() < longest;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) != 0 || c == '_') {
            name += static_cast<char>(c);
            ++i;
            continue;
        }
        const Spelling* best = nullptr;
        for (const Spelling& s : spellings) {
            if (text.substr(i, s.symbol.size()) == s.symbol && (best == nullptr || s.symbol.size() > best->symbol.size()))
                best = &s;
        }
        separate();
        if (best != nullptr) {
            name += best->word;
            separate();
        }
        i += best != nullptr ? best->symbol.size() : 1;
    }
    // A name of digits alone would be read as a bare index by ctest's listing.
    if (name.empty() || name == "_") name = "case";
    separate();
    return name + std::to_string(index);
}

}  // namespace base
