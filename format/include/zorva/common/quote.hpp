// The quoted form of a text inside error messages (the `{:?}` placeholder of message templates).
//
// The text goes between double quotes; `"` and `\` get a backslash, TAB, CR and LF are written \t,
// \r and \n, U+0000 is written \0, and every character that is not printable (control, format,
// private-use, unassigned, surrogate, and separators other than U+0020) or that extends a grapheme
// (combining marks and the like) is written \u{hex} in lower-case hexadecimal without leading
// zeros. Everything else stands as it is; a byte outside valid UTF-8 is written \x{hex}.
//
// The one implementation lives with the Unicode helpers (append_debug_quoted in unicode.hpp); this
// header is the name every error text of the system uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zorva/common/unicode.hpp"

namespace zorva {

// The quoted form of `text`, e.g. debug_quote("a\"b") gives the six characters "a\"b" in quotes.
inline std::string debug_quote(std::string_view text) {
  return debug_quoted(text);
}

// Input bytes as an error message shows them between its own delimiters: at most
// kMessageExcerptBytes, cut between UTF-8 characters and followed by "…" when cut, with each NUL
// byte written \0, so that a message never holds a NUL nor a whole long line. Everything else
// stands as it is.
inline constexpr std::size_t kMessageExcerptBytes = 200;
void append_message_excerpt(std::string& out, std::string_view bytes);
std::string message_excerpt(std::string_view bytes);

}  // namespace zorva
