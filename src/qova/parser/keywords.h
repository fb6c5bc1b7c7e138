#pragma once
// The reserved words of the model and query languages: for each word the token
// the lexer returns for it and the syntaxes in which it is reserved.

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace QOVA {

/** One entry of the keyword table. */
struct Keyword
{
    int32_t token;  ///< token code returned by the lexer
    int32_t mask;   ///< syntaxes in which the word is reserved (see the constants below)
};

/** Bits of Keyword::mask and of the lexer's syntax mask. */
namespace syntax {
inline constexpr int32_t OLD = 1;            ///< old model syntax
inline constexpr int32_t NEW = 2;            ///< new model syntax
inline constexpr int32_t PROPERTY = 4;       ///< query syntax
inline constexpr int32_t MODEL = 8;          ///< set for both model syntaxes
inline constexpr int32_t STRATEGY = 16;      ///< the strategy query words (informative only)
inline constexpr int32_t NEVER_KEYWORD = 32; ///< never returned as a keyword by the lexer
inline constexpr int32_t NEW_MODEL_MASK = NEW | MODEL;  ///< 10
inline constexpr int32_t OLD_MODEL_MASK = OLD | MODEL;  ///< 9
inline constexpr int32_t PROPERTY_MASK = PROPERTY;      ///< 4
}  // namespace syntax

/** The table: 140 words, exact and case-sensitive. */
const std::unordered_map<std::string_view, Keyword>& keywords();

/** The entry of a word, or null when the word is not in the table. */
const Keyword* findKeyword(std::string_view name);

/** True when the word is in the table and its mask shares a bit with
 * the given syntax (bit 32 is not looked at). */
bool isKeyword(std::string_view name, int32_t syntax);

}  // namespace QOVA
