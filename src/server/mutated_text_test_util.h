#pragma once
// Test support for the readers of the server's JSON forms: a valid text mutated at random,
// for tests that feed a reader texts that are almost right.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace server_testing
{
/** The text after one to three random edits, drawn from seed: a character replaced by one of
 * the alphabet, removed, or one of the alphabet inserted. The same seed gives the same text. */
inline std::string mutated_text(std::string text, std::string_view alphabet, uint32_t seed)
{
    std::mt19937 random(seed);
    for (int k = std::uniform_int_distribution<int>(1, 3)(random); k > 0; --k) {
        const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(random);
        const char c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        switch (std::uniform_int_distribution<int>(0, 2)(random)) {
        case 0: text[at] = c; break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, c); break;
        }
    }
    return text;
}

}  // namespace server_testing
