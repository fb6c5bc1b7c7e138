#pragma once
// The fixed English texts of the parse function and the "$"-key texts the
// user sees in their place.

namespace QOVA {

/** The key text of a fixed parser text, or the text itself when the table
 * holds no entry for it. The result lives as long as the argument or the
 * program. */
const char* translateParseMessage(const char* english);

inline constexpr const char* syntaxErrorKey = "$syntax_error";
inline constexpr const char* memoryExhaustedKey = "$memory_exhausted";

}  // namespace QOVA
