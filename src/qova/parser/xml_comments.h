#pragma once
// Long XML comments (and processing instructions), made cheap for libxml2's text reader.
//
// The reader feeds libxml2's push parser in chunks of 512 bytes. While a
// comment is open, every chunk that holds a '>' (and, past 10 MB of buffered
// text, every chunk) makes the parser look again for the last '<' and the '>'
// after it from the end of all it holds: back to the comment's start when the
// comment holds no '<'. A comment of n bytes then costs time in n squared
// (11 MB: 16 s, 16 MB: minutes) where the same text in a declaration loads in
// under a second.
//
// Our reader passes over comments, so only where a comment ends matters, and
// the places (line and column) libxml2 gives to what follows. A long comment is
// therefore handed over with every ASCII character of its body other than line
// breaks replaced by '<' and '>' in turn: the same bytes, characters and line
// breaks, so every later place is the same, and a '<' is never far behind the
// end of what the parser holds. A comment that libxml2 would report (a "--" in
// its body, no end) is left as it is, as is everything after the first markup
// this scan does not follow (a document type with an internal subset, a tag
// holding a '<'), a document holding a character XML does not allow or bytes
// that are not UTF-8, and a document in an encoding other than UTF-8. The data of a processing instruction
// (which the parser also takes whole) is handed over the same way.

#include <cstddef>
#include <string>
#include <string_view>

namespace xml_comments {

/** Bodies shorter than this are left as they are: their cost is small. */
inline constexpr std::size_t LONG_COMMENT = 64 * 1024;

/** Writes into out the text with every well-formed comment whose body (and every
 * processing instruction whose data) has at least minimumBody bytes rewritten as the file
 * comment says; answers false (out untouched)
 * when no comment was rewritten. */
bool shortenLongComments(std::string_view text, std::size_t minimumBody, std::string& out);

} // namespace xml_comments
